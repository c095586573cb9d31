#pragma once
// Updates: `update_check` asks the update endpoint for the latest release and
// keeps a newer one in `PendingUpdate`; `update_install` downloads it, checks
// its minisign signature and the version it was signed for, runs the exit
// handler's clean-up, starts the installer and ends the program. Every
// failure reaches the page as one word: "offline", "refused" or "failed".
//
// A Linux release publishes, per platform ("linux-x86_64", "linux-aarch64"),
// one self-contained installer executable and its minisign signature; the
// installer takes "--passive" to install without questions while showing its
// progress.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/https_client.h"
#include "app/process_control.h"
#include "core/app.h"
#include "core/context.h"
#include "support/encoding.h"
#include "support/json.h"
#include "support/result.h"

namespace corvinhall {
class CommandRegistry;
}

namespace corvinhall::updates {

// A release found by a check: what the install needs to fetch and trust it.
struct Release {
  std::string version;       // as the release description announced it
  std::string download_url;  // an https address
  std::string signature;     // Base64 of the installer's minisign signature file
};

enum class UpdateError { Offline, Refused, Failed };
// "offline", "refused" or "failed".
std::string_view error_word(UpdateError e);
inline Json error_json(UpdateError e) { return Json(std::string(error_word(e))); }

// The updater settings of the fixed configuration.
struct UpdateSettings {
  std::string endpoint;
  std::string pubkey;  // Base64 of a minisign public-key file
  bool require_signed_version = true;
  std::string install_mode;
  static UpdateSettings compiled_in();
};

struct UpdateLimits {
  HttpsLimits description;
  HttpsLimits download;
  static UpdateLimits defaults();
};

// What the update commands need of the world, fixed for the whole run.
struct UpdateEnvironment {
  UpdateSettings settings;
  HttpsOptions https;
  UpdateLimits limits;
  std::string platform;  // the release description's key for this system; empty when unsupported
  std::shared_ptr<ProcessControl> process;
  // Runs right before the installer starts: the exit handler's clean-up
  // (transfer, cache, clipboard), which ending the process would otherwise skip.
  std::function<void(App&)> before_start;

  // The compiled-in settings, the system's certificates and proxy settings,
  // the real process start and exit; nothing runs before an installer starts.
  static std::shared_ptr<const UpdateEnvironment> production();
};

// "linux-" and the processor architecture, or empty on an unknown one.
std::string this_platform();

// The order of versions for updates: precedence first, then build metadata
// (absent below present; identifiers left to right, numeric by value with
// more leading zeros greater on a tie, numeric below alphanumeric,
// alphanumeric by bytes; a shorter list that is a prefix is lower).
int compare_for_update(const SemVer& a, const SemVer& b);
// True only when `release` orders above `running`.
bool newer_version_only(const SemVer& running, const SemVer& release);

// Reads a release description; answers nothing when it offers no update for
// `running`, and the release for `platform` when it does.
Result<std::shared_ptr<const Release>, UpdateError> read_release_description(ByteView body, const SemVer& running,
                                                                             std::string_view platform);

// The installer's arguments for an install mode.
std::vector<std::string> installer_arguments(std::string_view install_mode);

// The version of the update found, or nothing when there is none.
Result<std::optional<std::string>, UpdateError> update_check(App& app, const UpdateEnvironment& env);
// Never returns on success in production: the process has ended.
Result<void, UpdateError> update_install(App& app, const UpdateEnvironment& env);

void register_update_commands(CommandRegistry& registry, std::shared_ptr<const UpdateEnvironment> env);

}  // namespace corvinhall::updates

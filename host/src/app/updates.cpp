/*
 * Implements the update check and install. A check fetches the release description over HTTPS,
 * keeps a release only when it orders above the running version, and stores it in the shared
 * pending-update slot. An install takes that release out of the slot, downloads it, verifies its
 * minisign signature and signed version, and writes it into a fresh private folder. It then runs
 * the before_start hook, starts the installer and exits. Version order adds a build-metadata
 * comparison after semantic-version precedence.
 */
#include "app/updates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/minisign.h"
#include "core/dispatcher.h"
#include "generated/app_config.h"
#include "support/files.h"
#include "vault/data_dir.h"

namespace corvinhall::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kInstallerName = "corvinhall-installer";

// Empty text is not numeric, so the empty identifier in "1..2" compares as alphanumeric.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Splits on every dot and keeps empty pieces: "a.b." gives "a", "b" and "", while empty input
// gives no identifiers.
std::vector<std::string_view> identifiers(std::string_view s) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  for (;;) {
    auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

int sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

// Build identifiers may carry leading zeros: "01" and "1" have the same
// value, and the one with more zeros orders above.
int compare_build_numbers(std::string_view a, std::string_view b) {
  // For all zeros, find_first_not_of gives npos, so min clamps the count to the length and the
  // value reads as empty. Example: "007" against "7" ties on value "7", then 2 leading zeros
  // against 0 puts "007" above.
  auto za = std::min(a.find_first_not_of('0'), a.size());
  auto zb = std::min(b.find_first_not_of('0'), b.size());
  std::string_view va = a.substr(za), vb = b.substr(zb);
  // Once zeros are stripped, the longer digit string is the larger number, and equal lengths
  // compare by bytes, so long identifiers never have to fit an integer.
  if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
  if (int c = sign(va.compare(vb))) return c;
  return za == zb ? 0 : (za < zb ? -1 : 1);
}

int compare_build(std::string_view a, std::string_view b) {
  // Absent build metadata orders below any present build; two absent builds are equal.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  auto x = identifiers(a), y = identifiers(b);
  for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
    bool xn = all_digits(x[i]), yn = all_digits(y[i]);
    int c = 0;
    // Example: "1.alpha" against "1.2": the first identifiers tie, then alphanumeric "alpha"
    // orders above numeric "2".
    if (xn && yn) c = compare_build_numbers(x[i], y[i]);
    else if (xn != yn) c = xn ? -1 : 1;
    else c = sign(x[i].compare(y[i]));
    if (c != 0) return c;
  }
  // When every shared identifier is equal, the longer list wins, so "1.2" orders below "1.2.0".
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

UpdateError from_https(const HttpsError& e) {
  // Only a request-kind HTTPS error counts as failed; every other kind is reported as offline.
  return e.kind == HttpsError::Kind::Request ? UpdateError::Failed : UpdateError::Offline;
}

// A member that may be absent or null but is text when present.
bool optional_text_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() || it->is_null() || it->is_string();
}

Result<fs::path, UpdateError> write_installer(const fs::path& data_dir, ByteView bytes) {
  // Answers the path of the written installer. Any failure after the folder exists removes the
  // whole folder.
  if (!ensure_private_dir(data_dir)) return err(UpdateError::Failed);
  // mkdtemp creates the folder exclusively with mode 0700: nobody else can
  // have prepared it, nor swap the file inside it before it starts.
  auto folder = make_private_temp_dir(data_dir / "update-XXXXXX");
  if (!folder) return err(UpdateError::Failed);
  fs::path file = *folder / std::string(kInstallerName);
  // O_EXCL and O_NOFOLLOW refuse a file or symlink already at the path.
  UniqueFd fd = open_file(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0700);
  // The mode is set again on the descriptor because the process umask can narrow the mode given at
  // creation.
  bool ok = fd.valid() && set_file_mode(fd.get(), 0700) == 0;
  ok = ok && write_all(fd.get(), bytes) == 0;
  // Syncing before closing puts the bytes on disk before the installer is started from them.
  ok = ok && sync_file(fd.get()) == 0;
  // Closing here leaves no writable descriptor open when the installer is spawned; such a
  // descriptor makes the start fail with ETXTBSY.
  fd.reset();
  if (!ok) {
    (void)remove_tree(*folder);
    return err(UpdateError::Failed);
  }
  return file;
}

}  // namespace

// Failed, and any value outside the enum, fall through to "failed".
std::string_view error_word(UpdateError e) {
  switch (e) {
    case UpdateError::Offline: return "offline";
    case UpdateError::Refused: return "refused";
    case UpdateError::Failed: break;
  }
  return "failed";
}

UpdateSettings UpdateSettings::compiled_in() {
  return UpdateSettings{std::string(config::kUpdateEndpoint), std::string(config::kUpdatePubkey),
                        config::kUpdateRequireSignedVersion, std::string(config::kUpdateInstallMode)};
}

UpdateLimits UpdateLimits::defaults() {
  // The download gets a first field of 256 MiB against the description's 1 MiB, and a 30-minute
  // duration against 60 seconds.
  return UpdateLimits{
      HttpsLimits{1024 * 1024, 15s, 60s, 20s},
      HttpsLimits{256ull * 1024 * 1024, 15s, 30min, 30s},
  };
}

// before_start stays empty here, so nothing runs before the installer starts.
std::shared_ptr<const UpdateEnvironment> UpdateEnvironment::production() {
  auto env = std::make_shared<UpdateEnvironment>();
  env->settings = UpdateSettings::compiled_in();
  env->limits = UpdateLimits::defaults();
  env->platform = this_platform();
  env->process = std::make_shared<PosixProcessControl>();
  return env;
}

// An empty result gives read_release_description no platform key, so only a top-level url and
// signature can be used.
std::string this_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "";
#endif
}

// Precedence decides first; only equal precedence reaches the build comparison, so 1.0.0+2 orders
// above 1.0.0+1 and is offered as an update.
int compare_for_update(const SemVer& a, const SemVer& b) {
  if (int c = compare_semver(a, b)) return c;
  return compare_build(a.build, b.build);
}

bool newer_version_only(const SemVer& running, const SemVer& release) {
  return compare_for_update(release, running) > 0;
}

Result<std::shared_ptr<const Release>, UpdateError> read_release_description(ByteView body, const SemVer& running,
                                                                             std::string_view platform) {
  // Parsing without exceptions marks bad JSON as discarded instead of throwing.
  Json doc = Json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return err(UpdateError::Failed);
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return err(UpdateError::Failed);
  auto parsed = parse_semver(version->get_ref<const std::string&>());
  if (!parsed) return err(UpdateError::Failed);
  // notes and pub_date are only type-checked; their values are not kept.
  if (!optional_text_member(doc, "notes") || !optional_text_member(doc, "pub_date")) return err(UpdateError::Failed);
  auto platforms = doc.find("platforms");
  if (platforms != doc.end() && !platforms->is_object()) return err(UpdateError::Failed);

  // Every check above runs before the version test, so a malformed description fails even when it
  // is not newer. An empty pointer means no update.
  if (!newer_version_only(running, *parsed)) return std::shared_ptr<const Release>();

  // This platform's entry, else the description's own top-level entry.
  const Json* entry = nullptr;
  if (!platform.empty() && platforms != doc.end()) {
    auto it = platforms->find(std::string(platform));
    if (it != platforms->end()) entry = &*it;
  }
  // The top level is used only when it carries url or signature. A platforms map without this
  // platform's key, and no top-level fields, fails.
  if (entry == nullptr && (doc.contains("url") || doc.contains("signature"))) entry = &doc;
  if (entry == nullptr || !entry->is_object()) return err(UpdateError::Failed);
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
    return err(UpdateError::Failed);
  auto release = std::make_shared<Release>();
  release->version = version->get<std::string>();
  release->download_url = url->get<std::string>();
  release->signature = signature->get<std::string>();
  // The download is held to HTTPS like the description itself.
  if (!is_https_url(release->download_url)) return err(UpdateError::Failed);
  return std::shared_ptr<const Release>(std::move(release));
}

std::vector<std::string> installer_arguments(std::string_view install_mode) {
  // Any mode other than "passive" starts the installer with no arguments.
  if (install_mode == "passive") return {"--passive"};
  return {};
}

Result<std::optional<std::string>, UpdateError> update_check(App& app, const UpdateEnvironment& env) {
  // The endpoint is checked before any request, so a non-HTTPS endpoint never reaches the network.
  if (!is_https_url(env.settings.endpoint)) return err(UpdateError::Failed);
  auto body = HttpsClient(env.https).get(env.settings.endpoint, env.limits.description);
  if (!body) return err(from_https(body.error()));
  // A description that is not newer answers an empty release, not an error, and that empty release
  // is then stored.
  auto found = read_release_description(ByteView(*body), app.context.package.version, env.platform);
  if (!found) return err(found.error());

  std::optional<std::string> version;
  if (*found) version = (*found)->version;
  auto held = app.states.pending_update.lock();
  // A poisoned slot makes the check fail without storing its result.
  if (held.poisoned()) return err(UpdateError::Failed);
  // A check that finds nothing forgets what an earlier one found.
  *held = std::move(*found);
  return version;
}

Result<void, UpdateError> update_install(App& app, const UpdateEnvironment& env) {
  std::shared_ptr<const Release> release;
  {
    auto held = app.states.pending_update.lock();
    if (held.poisoned()) return err(UpdateError::Failed);
    // Moving the release out under the lock means only one install can take it; a second install
    // finds an empty slot and fails.
    release = std::move(*held);
    *held = nullptr;
  }
  // From here on every failure drops the update: a new check must find it again.
  if (!release) return err(UpdateError::Failed);

  auto bytes = HttpsClient(env.https).get(release->download_url, env.limits.download);
  if (!bytes) return err(from_https(bytes.error()));
  // A failed signature check and a failed version check both answer refused.
  auto comment = minisign_verify(env.settings.pubkey, release->signature, ByteView(*bytes));
  if (!comment) return err(UpdateError::Refused);
  if (!check_signed_version(*comment, release->version, env.settings.require_signed_version))
    return err(UpdateError::Refused);

  // The installer is written only after verification, so unverified bytes never reach the disk.
  auto data_dir = vault::local_data_dir(app);
  if (!data_dir) return err(UpdateError::Failed);
  auto installer = write_installer(*data_dir, ByteView(*bytes));
  if (!installer) return err(installer.error());

  // before_start runs only once the file is written, so its clean-up is skipped when an earlier
  // step fails. It has already run if the start then fails.
  if (env.before_start) env.before_start(app);
  if (!env.process->start(*installer, installer_arguments(env.settings.install_mode))) {
    (void)remove_tree(installer->parent_path());
    return err(UpdateError::Failed);
  }
  // In production exit_now does not return; the empty success below is reached only with a test's
  // process control.
  env.process->exit_now(0);
  return {};
}

void register_update_commands(CommandRegistry& registry, std::shared_ptr<const UpdateEnvironment> env) {
  registry.set("update_check", [env](App& app, const CommandCall&) {
    auto r = update_check(app, *env);
    if (!r) return to_reply(std::move(r));
    Json answer = Json::object();
    // Answers available true with the version string, or available false with a null version.
    answer["available"] = r->has_value();
    answer["version"] = r->has_value() ? Json(**r) : Json(nullptr);
    return Reply::json(std::move(answer));
  });
  registry.set("update_install", [env](App& app, const CommandCall&) {
    // Answers only when ending the process was not possible.
    return to_reply(update_install(app, *env));
  });
}

}  // namespace corvinhall::updates

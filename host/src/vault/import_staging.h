#pragma once
// The import staging folder "import-files": files the page writes during an
// import and binds into rows by name. Every name must match one fixed pattern
// that cannot leave the folder, and the folder is cleared around every import,
// on every lock and on the first database use of a run.

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/encoding.h"
#include "support/files.h"
#include "support/mapped_file.h"
#include "support/result.h"
#include "vault/desktop_error.h"

namespace corvinhall {
class CommandRegistry;
struct App;
struct CommandCall;
struct StagingArea;
}  // namespace corvinhall

namespace corvinhall::vault {

inline constexpr std::string_view kStagingFolder = "import-files";

// The staging folder of a data directory.
std::filesystem::path staging_dir(const std::filesystem::path& data_dir);

// 1 to 80 of A-Z, a-z, 0-9 and '-', then ".enc".
bool is_staging_name(std::string_view name);
// folder/name, or Import("That isn't a file an import writes.").
Result<std::filesystem::path, DesktopError> staging_path(const std::filesystem::path& folder, std::string_view name);

// The staging area and the locks that had happened when a call was admitted.
struct StagingTicket {
  StagingArea& area;
  std::uint64_t locks_when_admitted = 0;
};
StagingTicket staging_ticket(App& app, const CommandCall& call);

// One staged file written piece by piece for one call. Opening and finishing
// take the staging area's mutex, as a lock's wipe does, so a lock after the
// call was admitted leaves nothing staged: an open after it is refused, a
// file opened before it went with the folder, and what the wipe missed goes
// at the finish. After a lock nothing opens until the fresh page opens the
// database or an import begins.
class StagedWriter {
 public:
  // Creates the folder (0700) and opens folder/name (0600) to write or append.
  // Never follows a link and never writes into anything but a regular file.
  static Result<StagedWriter, DesktopError> open(StagingTicket ticket, const std::filesystem::path& folder,
                                                 std::string_view name, bool append);

  StagedWriter(StagedWriter&&) noexcept = default;
  StagedWriter(const StagedWriter&) = delete;
  StagedWriter& operator=(const StagedWriter&) = delete;
  StagedWriter& operator=(StagedWriter&&) = delete;

  Result<void, DesktopError> write(ByteView data);
  // Import(kLockedMeanwhile) when a lock came after the call was admitted.
  Result<void, DesktopError> finish();

 private:
  StagedWriter(StagingTicket ticket, std::filesystem::path path) : ticket_(ticket), path_(std::move(path)) {}
  StagingTicket ticket_;
  std::filesystem::path path_;
  UniqueFd fd_;
};

// Writes or appends `data` to folder/name in one StagedWriter.
Result<void, DesktopError> stage_write(StagingTicket ticket, const std::filesystem::path& folder, std::string_view name,
                                       ByteView data, bool append);
// A missing file counts as removed.
Result<void, DesktopError> stage_delete(const std::filesystem::path& folder, std::string_view name);
// SHA-256 of the staged file in lower-case hex; nothing when it cannot be opened as a regular file.
Result<std::optional<std::string>, DesktopError> stage_hash(const std::filesystem::path& folder, std::string_view name);
// A staged file mapped read-only and checked to be UTF-8 text in place. The
// engine binds the text where it lies, so a file of any size costs the
// program no copy of its own.
class StagedText {
 public:
  // A missing file, a link or a non-regular file is an Io error and never
  // read; bytes that are not UTF-8 are Import("A staged file isn't text.").
  static Result<StagedText, DesktopError> open(const std::filesystem::path& path);

  StagedText(StagedText&&) noexcept = default;
  StagedText(const StagedText&) = delete;
  StagedText& operator=(const StagedText&) = delete;
  StagedText& operator=(StagedText&&) = delete;

  std::string_view text() const { return map_.text(); }
  const std::filesystem::path& path() const { return path_; }
  // Io when the name no longer leads to the mapped file, or the file grew,
  // shrank or was written since it was checked.
  Result<void, DesktopError> check_unchanged() const;

 private:
  StagedText() = default;
  std::filesystem::path path_;
  UniqueFd fd_;
  MappedFile map_;
  std::size_t size_ = 0;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  timespec mtime_{};
};
// Removes the folder and its content; a missing folder counts as removed.
Result<void, DesktopError> remove_staging_dir(const std::filesystem::path& folder);
// A lock: counts it, closes the staging area and removes its folder, under
// the staging area's mutex; a failure is ignored, as the lock goes on.
void clear_staging_for_lock(App& app);
// A page's first database use after a lock (the fresh page's open): staging
// opens again, unless a lock came after the call was admitted.
void open_staging_for_page(StagingTicket ticket);
// An import's start: empties the folder and opens the area again, unless a
// lock came after the call was admitted (Import(kLockedMeanwhile)).
Result<void, DesktopError> open_staging_for_import(StagingTicket ticket, const std::filesystem::path& folder);

void register_staging_commands(CommandRegistry& registry);

}  // namespace corvinhall::vault

#pragma once
// The import staging folder "import-files": files the page writes during an
// import and binds into rows by name. Every name must match one fixed pattern
// that cannot leave the folder, and the folder is cleared around every import,
// on every lock and on the first database use of a run.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/encoding.h"
#include "support/result.h"
#include "vault/desktop_error.h"

namespace corvinhall {
class CommandRegistry;
}

namespace corvinhall::vault {

inline constexpr std::string_view kStagingFolder = "import-files";

// The staging folder of a data directory.
std::filesystem::path staging_dir(const std::filesystem::path& data_dir);

// 1 to 80 of A-Z, a-z, 0-9 and '-', then ".enc".
bool is_staging_name(std::string_view name);
// folder/name, or Import("That isn't a file an import writes.").
Result<std::filesystem::path, DesktopError> staging_path(const std::filesystem::path& folder, std::string_view name);

// Creates the folder (0700) and writes or appends `data` to folder/name (0600).
// Never follows a link and never writes into anything but a regular file.
Result<void, DesktopError> stage_write(const std::filesystem::path& folder, std::string_view name, ByteView data,
                                       bool append);
// A missing file counts as removed.
Result<void, DesktopError> stage_delete(const std::filesystem::path& folder, std::string_view name);
// SHA-256 of the staged file in lower-case hex; nothing when it cannot be opened as a regular file.
Result<std::optional<std::string>, DesktopError> stage_hash(const std::filesystem::path& folder,
                                                            std::string_view name);
// Reads a whole staged file; a link or a non-regular file is an Io error, never read.
Result<std::string, DesktopError> read_staged(const std::filesystem::path& path);
// Removes the folder and its content; a missing folder counts as removed.
Result<void, DesktopError> remove_staging_dir(const std::filesystem::path& folder);

void register_staging_commands(CommandRegistry& registry);

}  // namespace corvinhall::vault

#pragma once
// The picked backup file: chosen by the dialog, a drop, a second launch or a
// received copy, then read by the page in pieces. Every read checks that the
// file is still the one that was picked.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/states.h"
#include "support/encoding.h"
#include "support/json.h"
#include "support/result.h"
#include "vault/desktop_error.h"

namespace corvinhall {
class CommandRegistry;
}

namespace corvinhall::vault {

inline constexpr std::uint32_t kMaxReadBytes = 4 * 1024 * 1024;

struct PickedFileInfo {
  std::string name;
  std::string folder;
  std::uint64_t size = 0;
  Json to_json() const;  // {"name", "folder", "size"}
};

// Checks `path` (extension "corvinhall" in any ASCII case, a regular file once
// links are followed) and makes it the picked backup. A refused path keeps
// the previous pick.
Result<PickedFileInfo, DesktopError> pick_backup_path(PickedFile& state, const std::filesystem::path& path);
std::optional<PickedFileInfo> picked_info(PickedFile& state);
Result<Bytes, DesktopError> read_picked(PickedFile& state, std::uint64_t offset, std::uint32_t length);
void forget_picked(PickedFile& state);
Result<void, DesktopError> delete_picked(PickedFile& state);

// True when the last component ends in ".corvinhall" (ASCII case ignored) with
// at least one character before the dot.
bool has_backup_extension(const std::filesystem::path& path);

void register_picked_file_commands(CommandRegistry& registry);

}  // namespace corvinhall::vault

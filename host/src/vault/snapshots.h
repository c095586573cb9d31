#pragma once
// Snapshots: plain copies of the live vault taken just before an import,
// kept per vault id in "snapshots" as "<id>-<ms, at least 13 digits>.sqlite".
// Of each id only the two files with the largest numbers remain.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/result.h"
#include "vault/desktop_error.h"

namespace corvinhall::vault {

using u128 = unsigned __int128;

inline constexpr const char* kSnapshotFolder = "snapshots";

// 1 to 64 of A-Z, a-z, 0-9 and '-'.
bool is_vault_id(std::string_view id);
// Decimal, zero-padded to at least 13 digits; a longer number in full.
std::string snapshot_number_text(u128 ms);
// (number, path) when the file name is `prefix`, digits only (fitting 128
// bits), then ".sqlite"; nothing otherwise.
std::optional<std::pair<u128, std::filesystem::path>> snapshot_entry(std::string_view prefix,
                                                                     const std::filesystem::path& path);
// Copies "vault.sqlite" of `data_dir` to a snapshot named by `id` and `ms`,
// then prunes the files of that id down to the two largest numbers.
Result<std::filesystem::path, DesktopError> snapshot_vault(const std::filesystem::path& data_dir, std::string_view id,
                                                           u128 ms);

// Copies `from` over `to` (mode 0600, never through a link at `to`) and flushes it.
Result<void, DesktopError> copy_file_flushed(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace corvinhall::vault

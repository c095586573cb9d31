#pragma once
// Read-only access to granted sync folders. Nothing here ever creates, writes,
// renames or deletes anything inside a sync folder: the only operations on
// one are reading metadata, listing a directory, opening a file for reading
// and resolving a real path. Every file is opened first and checked on the
// opened descriptor, so a link or FIFO swapped in after a check changes nothing.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "phone/sync_folder_store.h"
#include "support/json.h"
#include "support/result.h"
#include "vault/import_staging.h"

namespace corvinhall {
class CommandRegistry;
}

namespace corvinhall::phone {

// The largest file sync_folder_read answers (64 MiB; exactly that is allowed).
inline constexpr std::uint64_t kSyncReadMax = 64ull * 1024 * 1024;
inline constexpr std::size_t kSyncCopyPiece = 1024 * 1024;

// Paths inside a folder are the page's relative paths: "/" or "\" separated
// plain names. A drive, a root, a leading ".", a "..", a NUL, or an existing
// target whose real path lies outside the folder is "bad_path".

// {"status": "ok" | "missing" | "no_access"}.
Json sync_check(SyncFolderStore& store, std::string_view token);
// The entries of a directory as [{"name", "isDirectory", "size", "downloaded"}].
Result<Json, SyncFolderError> sync_list(SyncFolderStore& store, std::string_view token, std::string_view relative);
// The file's bytes as padded Base64, or nothing (no file, not a regular file, over 64 MiB).
Result<std::optional<std::string>, SyncFolderError> sync_read(SyncFolderStore& store, std::string_view token,
                                                              std::string_view relative);
// Copies a file into `staging_dir`/`name` in 1 MiB pieces and answers the
// SHA-256 of what was copied, or nothing when the source cannot be opened.
// A lock after the call was admitted leaves nothing staged (StagedWriter).
Result<std::optional<std::string>, SyncFolderError> sync_copy_out(SyncFolderStore& store, std::string_view token,
                                                                  std::string_view relative,
                                                                  vault::StagingTicket ticket,
                                                                  const std::filesystem::path& staging_dir,
                                                                  std::string_view name);
Result<void, SyncFolderError> sync_forget(SyncFolderStore& store, std::string_view token);
// True for an absolute local path, the only kind of choice a pick grants.
bool is_local_choice(const std::filesystem::path& chosen);
// Grants the folder the dialog chose: {"token", "name"}, or nothing when the
// choice is not a local path.
Result<std::optional<Json>, SyncFolderError> sync_add(SyncFolderStore& store, const std::filesystem::path& chosen);

void register_sync_folder_commands(CommandRegistry& registry);

}  // namespace corvinhall::phone

#pragma once
// The eight application states. Each lives from start-up until the process
// ends and is one mutex around an optional value; the owners of the values
// are the modules that fill them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/digest.h"
#include "support/guarded.h"

namespace corvinhall {

namespace vault {
struct DbRecord;
}
namespace phone {
class TransferSession;
class Link;
class SyncFolderStore;
}  // namespace phone
namespace updates {
struct Release;
}

// The picked backup file; its identity (size, modification time) is checked on every read.
struct PickedFileRecord {
  std::filesystem::path path;
  std::string name;
  std::string folder;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

struct ClipboardRecord {
  bool opened = false;
  // SHA-256 of the last secret written; the secret itself is never kept.
  std::optional<Sha256Digest> last_secret;
};

using DbState = Guarded<std::shared_ptr<vault::DbRecord>>;  // null: not opened yet
using PickedFile = Guarded<std::optional<PickedFileRecord>>;
using ClipboardState = Guarded<ClipboardRecord>;
using TransferHolder = Guarded<std::shared_ptr<phone::TransferSession>>;
using LinkHolder = Guarded<std::shared_ptr<phone::Link>>;
using LockCauseHolder = Guarded<std::optional<std::string>>;
using SyncFolderState = Guarded<std::shared_ptr<phone::SyncFolderStore>>;
using PendingUpdate = Guarded<std::shared_ptr<const updates::Release>>;

// Registered in this order, all empty at start.
struct AppStates {
  DbState db;
  PickedFile picked_file;
  ClipboardState clipboard;
  TransferHolder transfer;
  LinkHolder link;
  LockCauseHolder lock_cause;
  SyncFolderState sync_folders;
  PendingUpdate pending_update;
};

}  // namespace corvinhall

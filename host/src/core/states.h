#pragma once
// The eight application states and the staging area. Each lives from start-up
// until the process ends; a state is one mutex around an optional value; the
// owners of the values are the modules that fill them.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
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

// Orders the writes into the import staging folder against the lock that
// empties it: a write admitted before a lock must leave nothing staged.
struct StagingArea {
  // Held to create or open a staged file, to finish writing one, and by the lock's count and wipe.
  std::mutex mu;
  // The locks so far. Read without the mutex as each call is admitted, on the main thread, which never waits.
  std::atomic<std::uint64_t> locks{0};
  // From a lock until the fresh page's database open or an import's start, under `mu`: the locked page may still
  // send writes.
  bool closed = false;
};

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
  StagingArea staging;
};

}  // namespace corvinhall

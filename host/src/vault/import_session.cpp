#include "vault/import_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/dispatcher.h"
#include "support/files.h"
#include "support/heap_policy.h"

namespace corvinhall::vault {
namespace {

namespace fs = std::filesystem;

// A new, empty working copy made by us so its mode is 0600 whatever the umask;
// the engine then creates its journal with the same mode.
Result<void, DesktopError> create_private_file(const fs::path& path) {
  UniqueFd fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (!fd.valid()) return err(DesktopError::from_errno(errno));
  (void)set_file_mode(fd.get(), 0600);
  return {};
}

// Runs a session-ending body, then clears the staging folder whatever the
// body answered; an unresolvable data folder replaces the body's answer.
template <class Body>
Result<void, DesktopError> end_session(App& app, Body&& body) {
  auto result = with_db(app, std::forward<Body>(body));
  // The import's pieces and the database's pages leave freed memory in the heaps.
  give_back_freed_memory_soon();
  auto dir = local_data_dir(app);
  if (!dir) return err(std::move(dir.error()));
  (void)remove_staging_dir(staging_dir(*dir));
  return result;
}

}  // namespace

Result<void, DesktopError> db_import_begin_body(DbRecord& db, KeyringKeyStore& keys,
                                                const std::optional<std::string>& snapshot_for, u128 now) {
  if (db.import) return err(DesktopError::import(import_text::kAlreadyRunning));

  // The key exists in the store before any file is touched, so a vault is
  // never written with a key that was not kept.
  auto loaded = keys.load();
  if (!loaded) return err(std::move(loaded.error()));
  SecureBytes key;
  if (loaded->has_value()) {
    key = std::move(**loaded);
  } else {
    auto made = random_db_key();
    if (!made) return err(std::move(made.error()));
    if (auto stored = keys.store(*made); !stored) return err(std::move(stored.error()));
    key = std::move(*made);
  }

  if (auto made = ensure_private_dir(db.dir); !made) return err(DesktopError::io(made.error()));
  // The first import creates the data folder: its entry must survive a power cut with the vault.
  (void)fsync_dir(db.dir.parent_path());
  if (auto removed = remove_db_files(db.importing_path()); !removed) return removed;

  struct stat st {};
  if (path_status(db.vault_path(), st) == 0) {
    if (snapshot_for) {
      auto snap = snapshot_vault(db.dir, *snapshot_for, now);
      if (!snap) return err(std::move(snap.error()));
    }
    if (auto copied = copy_file_flushed(db.vault_path(), db.importing_path()); !copied) return copied;
  } else {
    if (auto created = create_private_file(db.importing_path()); !created) return created;
  }
  (void)fsync_dir(db.dir);

  auto conn = Connection::open(db.importing_path(), Connection::Mode::ReadWriteCreate);
  if (!conn) return err(std::move(conn.error()));
  if (auto keyed = conn->apply_key(key); !keyed) {
    conn->close();
    (void)remove_db_files(db.importing_path());
    return keyed;
  }
  if (auto set = conn->exec_batch("PRAGMA journal_mode = DELETE; PRAGMA foreign_keys = ON;"); !set) return set;
  db.import = std::move(*conn);
  return {};
}

Result<void, DesktopError> db_import_commit_body(DbRecord& db, KeyringKeyStore& keys) {
  if (!db.import) return err(DesktopError::import(import_text::kNothingToFinish));
  if (db.import->in_transaction()) return err(DesktopError::import(kTransactionStillOpen));
  db.import.reset();
  db.live.reset();
  // The rename is the commit point: before it the old vault is whole, after it the new one.
  if (rename_path(db.importing_path(), db.vault_path()) != 0) return err(DesktopError::from_errno(errno));
  (void)fsync_dir(db.dir);
  auto opened = db_open_body(db, keys);
  if (!opened) return err(std::move(opened.error()));
  return {};
}

Result<void, DesktopError> db_import_abort_body(DbRecord& db) {
  db.import.reset();
  return remove_db_files(db.importing_path());
}

namespace {

// Clears the staging folder and opens it again after a lock, then opens the working copy.
Result<void, DesktopError> begin_session(App& app, const CommandCall& call,
                                         const std::optional<std::string>& snapshot_for) {
  auto dir = local_data_dir(app);
  if (!dir) return err(std::move(dir.error()));
  return with_db(app, [&](DbRecord& db) -> Result<void, DesktopError> {
    // Under the database's mutex, which a lock's abort takes after counting
    // itself: a lock is either seen here or aborts the session begun.
    if (auto opened = open_staging_for_import(staging_ticket(app, call), staging_dir(*dir)); !opened) return opened;
    KeyringKeyStore keys(app.platform.keys);
    return db_import_begin_body(db, keys, snapshot_for, now_ms());
  });
}

}  // namespace

void register_import_session_commands(CommandRegistry& registry) {
  registry.set("db_import_begin", [](App& app, const CommandCall& call) {
    Args args(call);
    auto snapshot_for = args.optional_text("snapshotFor");
    if (!snapshot_for) return to_reply(std::move(snapshot_for));
    return to_reply(begin_session(app, call, *snapshot_for));
  });
  registry.set("db_import_commit", [](App& app, const CommandCall&) {
    return to_reply(end_session(app, [&](DbRecord& db) {
      KeyringKeyStore keys(app.platform.keys);
      return db_import_commit_body(db, keys);
    }));
  });
  registry.set("db_import_abort", [](App& app, const CommandCall&) {
    return to_reply(end_session(app, [](DbRecord& db) { return db_import_abort_body(db); }));
  });
}

}  // namespace corvinhall::vault

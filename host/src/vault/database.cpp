/*
 * Implements the page's database commands. Each command checks its arguments first, then does its
 * work inside with_db, so it sees the shared DbRecord under that record's lock. Queries use the
 * import connection while an import is open, and the read-only live connection otherwise. db_open
 * and open_vault_ahead share db_open_body. A failure from the early open is kept in the record
 * until the next db_open reports it.
 */
#include "vault/database.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/dispatcher.h"
#include "vault/import_staging.h"
#include "vault/queries.h"

namespace corvinhall::vault {
namespace {

namespace fs = std::filesystem;

// Shared by db_first and db_all. Argument errors are answered before the lock is taken, and the
// rows come back as JSON text that is already serialised.
Reply query_command(App& app, const CommandCall& call, bool first_only) {
  Args args(call);
  auto sql = args.text("sql");
  if (!sql) return to_reply(std::move(sql));
  auto params = args.array("params");
  if (!params) return Reply::error(Json(params.error()));
  auto rows = with_db(app, [&](DbRecord& db) -> Result<Bytes, DesktopError> {
    // An open import session takes precedence over the live vault. With neither open, the query
    // fails with no_database.
    Connection* conn = db.import ? &*db.import : db.live ? &*db.live : nullptr;
    if (conn == nullptr) return err(DesktopError::no_database());
    return query_rows_text(*conn, *sql, *params, first_only);
  });
  if (!rows) return Reply::error(error_json(rows.error()));
  return Reply::json_text(std::move(*rows));
}

}  // namespace

Result<void, DesktopError> remove_db_files(const fs::path& path) {
  // The empty suffix stands for the database file itself, e.g. vault.sqlite followed by
  // vault.sqlite-journal, -wal and -shm.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::string name = path.string() + suffix;
    if (remove_file(name) != 0 && errno != ENOENT) return err(DesktopError::from_errno(errno));
  }
  return {};
}

Result<bool, DesktopError> db_open_body(DbRecord& db, KeyringKeyStore& keys) {
  // If the vault is already open, nothing is reopened and it counts as existing.
  if (db.live) return true;
  // When no import is in progress, import files left over from an earlier session are removed
  // before opening.
  if (!db.import) {
    if (auto removed = remove_db_files(db.importing_path()); !removed) return err(std::move(removed.error()));
  }
  struct stat st {};
  // A vault file whose status cannot be read counts as absent (false) rather than as an error, and
  // no key is loaded in that case.
  if (path_status(db.vault_path(), st) != 0) return false;
  auto key = keys.load();
  if (!key) return err(std::move(key.error()));
  // The key store answered but holds no key, so the vault file cannot be decrypted.
  if (!key->has_value()) return err(DesktopError::key_missing());
  auto conn = Connection::open(db.vault_path(), Connection::Mode::ReadOnly);
  if (!conn) return err(std::move(conn.error()));
  if (auto keyed = conn->apply_key(**key); !keyed) return err(std::move(keyed.error()));
  // Up to 32 MiB of pages stay decrypted between queries, so reading the
  // same rows again does not decrypt them again.
  if (auto q = conn->exec_batch("PRAGMA query_only = ON; PRAGMA cache_size = -32768;"); !q)
    return err(std::move(q.error()));
  // The connection is stored only after it is keyed and configured, so any failure above leaves
  // db.live empty.
  db.live = std::move(*conn);
  return true;
}

void open_vault_ahead(App& app) {
  (void)with_db(app, [&](DbRecord& db) -> Result<void, DesktopError> {
    KeyringKeyStore keys(app.platform.keys);
    if (auto opened = db_open_body(db, keys); !opened) db.ahead_failure = std::move(opened.error());
    return {};
  });
}

void register_database_commands(CommandRegistry& registry) {
  registry.set("db_open", [](App& app, const CommandCall& call) {
    // The page sends this as it starts (its read of the vault list), at its
    // first database use, and before each folder sync. A page sends nothing
    // after its lock, so one admitted after a lock is the fresh page's, whose
    // files may be staged again (a phone sync stages them before its import
    // begins); a later one finds staging open already.
    open_staging_for_page(staging_ticket(app, call));
    return to_reply(with_db(app, [&](DbRecord& db) -> Result<Json, DesktopError> {
      // The failure is taken out so it is reported at most once; if the vault has opened since
      // then, the failure is discarded.
      auto failed = std::exchange(db.ahead_failure, std::nullopt);
      if (failed && !db.live) return err(std::move(*failed));
      KeyringKeyStore keys(app.platform.keys);
      auto exists = db_open_body(db, keys);
      if (!exists) return err(std::move(exists.error()));
      return Json{{"exists", *exists}};
    }));
  });
  registry.set("db_close", [](App& app, const CommandCall&) {
    return to_reply(with_db(app, [](DbRecord& db) -> Result<void, DesktopError> {
      // Only the live connection is closed; an open import connection stays open.
      db.live.reset();
      return {};
    }));
  });
  registry.set("db_first", [](App& app, const CommandCall& call) { return query_command(app, call, true); });
  registry.set("db_all", [](App& app, const CommandCall& call) { return query_command(app, call, false); });
  registry.set("db_run", [](App& app, const CommandCall& call) {
    Args args(call);
    auto sql = args.text("sql");
    if (!sql) return to_reply(std::move(sql));
    auto params = args.array("params");
    if (!params) return Reply::error(Json(params.error()));
    return to_reply(with_db(app, [&](DbRecord& db) { return db_run_body(db, *sql, *params); }));
  });
  registry.set("db_exec", [](App& app, const CommandCall& call) {
    Args args(call);
    auto sql = args.text("sql");
    if (!sql) return to_reply(std::move(sql));
    return to_reply(with_db(app, [&](DbRecord& db) { return db_exec_body(db, *sql); }));
  });
  registry.set("db_transaction", [](App& app, const CommandCall& call) {
    Args args(call);
    auto action = args.text("action");
    if (!action) return to_reply(std::move(action));
    return to_reply(with_db(app, [&](DbRecord& db) { return db_transaction_sql(db, *action); }));
  });
}

}  // namespace corvinhall::vault

#pragma once
// The vault database state: the data folder, the read-only live connection to
// "vault.sqlite" and the read-write connection of an import session. Every
// database command runs through `with_db`, which holds the DbState lock for
// the command's whole body, so all database work of the process is serialised.

#include <filesystem>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/app.h"
#include "support/result.h"
#include "vault/data_dir.h"
#include "vault/db_record.h"
#include "vault/desktop_error.h"
#include "vault/import_staging.h"
#include "vault/key_store.h"
#include "vault/sqlite_db.h"

namespace corvinhall {
class CommandRegistry;
}

namespace corvinhall::vault {

inline constexpr const char* kDbLockPoisoned = "The database lock was poisoned";

// Takes the DbState lock, fills the state on first use (data folder resolved,
// leftover staged files removed) and runs `body` with the record.
template <class Body>
auto with_db(App& app, Body&& body) -> std::invoke_result_t<Body, DbRecord&> {
  auto lock = app.states.db.lock();
  if (lock.poisoned()) return err(DesktopError::io(kDbLockPoisoned));
  if (!*lock) {
    auto dir = local_data_dir(app);
    if (!dir) return err(std::move(dir.error()));
    (void)remove_staging_dir(staging_dir(*dir));
    auto record = std::make_shared<DbRecord>();
    record->dir = *dir;
    *lock = std::move(record);
  }
  return body(**lock);
}

// Opens the live vault read-only: true when it is open afterwards, false when
// there is no vault file. Leftovers of an earlier import are removed first
// unless an import is open.
Result<bool, DesktopError> db_open_body(DbRecord& db, KeyringKeyStore& keys);

// Opens the vault as db_open does, before the page asks: the key store lookup and the open then overlap the
// loading of the window and the page. A failure is kept for the first db_open to answer.
void open_vault_ahead(App& app);

// Removes a database file and its "-journal", "-wal" and "-shm" files; missing
// files are skipped, and the first other failure stops it.
Result<void, DesktopError> remove_db_files(const std::filesystem::path& path);

void register_database_commands(CommandRegistry& registry);

}  // namespace corvinhall::vault

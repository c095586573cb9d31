#pragma once
// Import sessions: the page writes into a working copy "vault.sqlite.importing"
// of the live vault and then either commits it (renamed over the live vault,
// which is reopened read-only) or aborts it (thrown away).

#include <optional>
#include <string>

#include "vault/database.h"
#include "vault/snapshots.h"

namespace corvinhall {
class CommandRegistry;
}

namespace corvinhall::vault {

// A commit while the page's transaction is still open would close the
// connection, roll it back and make a partial copy the live vault.
inline constexpr const char* kTransactionStillOpen =
    "The import still has an open transaction. Commit or roll it back first.";

// Opens a session: the key (made and stored first when none is stored), a
// snapshot of the live vault under `snapshot_for`, the working copy, keying.
Result<void, DesktopError> db_import_begin_body(DbRecord& db, KeyringKeyStore& keys,
                                                const std::optional<std::string>& snapshot_for, u128 now);
Result<void, DesktopError> db_import_commit_body(DbRecord& db, KeyringKeyStore& keys);
// Closes the session, if any, and removes the working copy.
Result<void, DesktopError> db_import_abort_body(DbRecord& db);

void register_import_session_commands(CommandRegistry& registry);

}  // namespace corvinhall::vault

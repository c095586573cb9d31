/*
 * Installs the database commands, then the import-session commands, then the staging commands,
 * into one registry.
 */
#include "vault/vault_commands.h"

#include "vault/database.h"
#include "vault/import_session.h"
#include "vault/import_staging.h"

namespace corvinhall::vault {

void register_vault_commands(CommandRegistry& registry) {
  register_database_commands(registry);
  register_import_session_commands(registry);
  register_staging_commands(registry);
}

}  // namespace corvinhall::vault

#pragma once

namespace corvinhall {
class CommandRegistry;
}

namespace corvinhall::vault {

// The database, import-session and staging commands.
void register_vault_commands(CommandRegistry& registry);

}  // namespace corvinhall::vault

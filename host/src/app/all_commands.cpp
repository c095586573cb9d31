#include "app/dispatcher.h"
#include "vault/picked_file.h"
#include "vault/vault_commands.h"

namespace corvinhall {

// Each module installs its own command bodies.
void register_all_commands(CommandRegistry& registry) {
  vault::register_picked_file_commands(registry);
  vault::register_vault_commands(registry);
}

}  // namespace corvinhall

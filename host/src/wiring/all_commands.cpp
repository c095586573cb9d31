/*
 * Fills one command registry from every module in a fixed order, the update commands last, given
 * an environment built from the compiled-in production settings whose start hook runs the same
 * exit clean-up as the end of the event loop.
 */
#include "wiring/all_commands.h"

#include "app/updates.h"
#include "app/website.h"
#include "core/dispatcher.h"
#include "phone/link.h"
#include "phone/sync_folder.h"
#include "phone/transfer_commands.h"
#include "vault/picked_file.h"
#include "vault/vault_commands.h"
#include "wiring/desktop_commands.h"
#include "wiring/exit_handler.h"

namespace corvinhall {

// Each module installs its own command bodies.
void register_all_commands(CommandRegistry& registry) {
  vault::register_picked_file_commands(registry);
  register_website_commands(registry);
  register_desktop_commands(registry);
  vault::register_vault_commands(registry);
  phone::register_transfer_commands(registry);
  phone::register_link_commands(registry);
  phone::register_sync_folder_commands(registry);
  updates::register_update_commands(registry, production_update_environment());
}

std::shared_ptr<updates::UpdateEnvironment> production_update_environment() {
  // Builds a new environment from a copy of the production settings, so setting the hook leaves
  // those settings as they were.
  auto env = std::make_shared<updates::UpdateEnvironment>(*updates::UpdateEnvironment::production());
  env->before_start = [](App& app) { on_exit(app); };
  return env;
}

}  // namespace corvinhall

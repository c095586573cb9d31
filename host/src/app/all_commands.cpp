#include "app/dispatcher.h"
#include "app/website.h"
#include "vault/picked_file.h"

namespace corvinhall {

// Each module installs its own command bodies.
void register_all_commands(CommandRegistry& registry) {
  vault::register_picked_file_commands(registry);
  register_website_commands(registry);
}

}  // namespace corvinhall

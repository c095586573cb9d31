#include "app/dispatcher.h"

namespace corvinhall {

// Each module installs its own command bodies here.
void register_all_commands(CommandRegistry& registry) { (void)registry; }

}  // namespace corvinhall

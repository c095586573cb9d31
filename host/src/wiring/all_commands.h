#pragma once

#include <memory>

namespace corvinhall {

class CommandRegistry;
namespace updates {
struct UpdateEnvironment;
}

// Installs the bodies of every module's commands.
void register_all_commands(CommandRegistry& registry);

// The compiled-in update settings, with the exit clean-up run right before an
// installer starts (ending the process would otherwise skip it).
std::shared_ptr<updates::UpdateEnvironment> production_update_environment();

}  // namespace corvinhall

#pragma once

namespace corvinhall {

class CommandRegistry;

// The desktop host's own commands: cache, clipboard and lock.
void register_desktop_commands(CommandRegistry& registry);

}  // namespace corvinhall

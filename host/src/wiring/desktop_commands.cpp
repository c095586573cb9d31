/*
 * Installs the desktop host's cache, clipboard and lock commands into one registry, in that order.
 */
#include "wiring/desktop_commands.h"

#include "app/cache_wipe.h"
#include "app/clipboard_guard.h"
#include "wiring/lock.h"

namespace corvinhall {

void register_desktop_commands(CommandRegistry& registry) {
  register_cache_commands(registry);
  register_clipboard_commands(registry);
  register_lock_commands(registry);
}

}  // namespace corvinhall

#include "wiring/exit_handler.h"

#include "app/cache_wipe.h"
#include "app/clipboard_guard.h"
#include "core/app.h"
#include "phone/transfer_commands.h"

namespace corvinhall {

void on_exit(App& app) {
  // Each clean-up step is independent: a failure in one never skips the next.
  // The receive session leaves its holder and is cancelled (the phone is told).
  phone::cancel_transfer_at_exit(app);
  (void)wipe_cache_dir(app);
  (void)clear_if_ours(app.states.clipboard, app.platform.clipboard);
  app.platform.window.drop_page_leftovers();
  // The engine's process would otherwise outlive us, the page's keys still in its freed memory, until it
  // noticed that we ended.
  app.platform.window.end_page_process();
}

}  // namespace corvinhall

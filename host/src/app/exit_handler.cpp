#include "app/app.h"
#include "app/cache_wipe.h"
#include "app/clipboard_guard.h"

namespace corvinhall {

void on_exit(App& app) {
  // Each clean-up step is independent: a failure in one never skips the next.
  (void)wipe_cache_dir(app);
  (void)clear_if_ours(app.states.clipboard, app.platform.clipboard);
}

}  // namespace corvinhall

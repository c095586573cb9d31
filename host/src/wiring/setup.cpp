#include "phone/transfer_commands.h"
#include "vault/database.h"
#include "wiring/lock.h"
#include "wiring/startup.h"

namespace corvinhall {

Result<void, std::string> setup(App& app, Shell& shell) {
  if (app.context.main_window == nullptr) return err(std::string("window not found"));
  watch_page_loss(app);
  if (auto r = shell.create_window(*app.context.main_window); !r) return r;
  // The page's first question is whether a vault is here: the answer is ready by the time it asks.
  app.runtime.spawn([&app] { vault::open_vault_ahead(app); });
  start_lock_events(app);
  // A stale transfer staging folder goes; without a data folder the sweep is skipped.
  phone::sweep_transfer_staging(app);
  return {};
}

}  // namespace corvinhall

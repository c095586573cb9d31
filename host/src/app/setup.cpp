/*
 * Creates the main window through the shell, then starts the lock events; a missing main window
 * fails before either step.
 */
#include "app/startup.h"

#include "app/lock.h"

namespace corvinhall {

Result<void, std::string> setup(App& app, Shell& shell) {
  if (app.context.main_window == nullptr) return err(std::string("window not found"));
  if (auto r = shell.create_window(*app.context.main_window); !r) return r;
  start_lock_events(app);
  return {};
}

}  // namespace corvinhall

#pragma once
// The desktop shell as start-up drives it: the event loop, window "main" and
// the platform facilities. The GTK shell implements it; tests use fakes.

#include <functional>
#include <string>

#include "core/app.h"
#include "core/dispatcher.h"
#include "core/platform.h"
#include "generated/app_config.h"
#include "support/result.h"

namespace corvinhall {

// The desktop shell as start-up drives it. All calls on the main thread.
class Shell {
 public:
  enum class Built { Primary, HandedOver };
  virtual ~Shell() = default;
  // Creates the event loop, the application menu and the single-instance
  // guard. HandedOver: another instance runs and has been given this launch.
  virtual Result<Built, std::string> build(const AppContext& context) = 0;
  // The platform facilities; valid after a Primary build.
  virtual shell::Platform& platform() = 0;
  // Runs the event loop until it ends and answers its exit code. `setup` runs
  // once when the loop is ready (its error ends the run as an error); `on_exit`
  // runs when the loop ends.
  virtual Result<int, std::string> run(App& app, Dispatcher& dispatcher,
                                       const std::function<Result<void, std::string>()>& setup,
                                       const std::function<void()>& on_exit) = 0;
  // Creates window "main" from its entry, with the navigation filter and the new-window refusal.
  virtual Result<void, std::string> create_window(const config::WindowEntry& entry) = 0;
  // Called once the loop has ended (and the exit handler has run) with the
  // program's exit code. Command tasks and the watcher, transfer and link
  // threads may still be running: a real shell ends the process here without
  // waiting for them or tearing down what they use. Returning leaves the end
  // to the caller of run().
  virtual void end_process(int code) { (void)code; }
};

}  // namespace corvinhall

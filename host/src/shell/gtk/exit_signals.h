#pragma once
// The requests to end the program that come as signals: SIGTERM (a desktop
// logout, `kill`), SIGHUP (its terminal went) and SIGINT (Ctrl+C). Each is
// turned into an event of the main loop, so the program ends as Quit ends it,
// with its clean-up, instead of being cut off by the signal.

#include <glib.h>

#include <array>
#include <csignal>
#include <functional>
#include <vector>

namespace corvinhall::gtkshell {

inline constexpr std::array kExitSignals = {SIGTERM, SIGHUP, SIGINT};

class ExitSignals {
 public:
  // From now on each of kExitSignals calls `quit` on the default main context
  // (once per signal received) instead of ending the process. Main thread.
  explicit ExitSignals(std::function<void()> quit);
  // Stops watching; the signals' default action is back once no watch is left.
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

 private:
  std::function<void()> quit_;
  std::vector<guint> sources_;
};

}  // namespace corvinhall::gtkshell

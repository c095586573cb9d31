#pragma once
// The lock watcher: a thread of its own that follows the login manager
// (logind) on the system bus and reports suspend, screen lock and a switch
// away from this session. It holds a delay inhibitor, so the system waits for
// the lock to finish before it suspends, and takes it again after resume.

#include <functional>
#include <memory>
#include <string_view>

#include "core/platform.h"

namespace corvinhall::gtkshell {

inline constexpr std::string_view kLockThreadName = "corvinhall-lock-events";

// The login manager's names on the system bus.
namespace logind {
inline constexpr const char* kName = "org.freedesktop.login1";
inline constexpr const char* kManagerPath = "/org/freedesktop/login1";
inline constexpr const char* kManager = "org.freedesktop.login1.Manager";
inline constexpr const char* kSession = "org.freedesktop.login1.Session";
inline constexpr const char* kUser = "org.freedesktop.login1.User";
}  // namespace logind

class LogindWatcher : public shell::SessionEvents {
 public:
  LogindWatcher();
  // Lets the thread end; the program keeps its watcher for the whole run.
  ~LogindWatcher() override;
  LogindWatcher(const LogindWatcher&) = delete;
  LogindWatcher& operator=(const LogindWatcher&) = delete;

  // Starts the thread once; later calls do nothing. Without a system bus the
  // thread ends at once and nothing is ever reported.
  void start(std::function<void(Cause)> on_lock) override;
  // Ends the thread and waits for it. Never called while `on_lock` could be
  // waiting for the calling thread.
  void stop();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvinhall::gtkshell

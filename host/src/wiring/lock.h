#pragma once
// Locking: the causes, the handler that the session watcher calls, the
// teardown of everything the host holds that could reveal vault data, and the
// two inline commands the page uses around its reload.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace corvinhall {

struct App;
class CommandRegistry;

enum class LockCause { Sleep, ScreenOff, ScreenLock, UserSwitch };

inline constexpr std::string_view kLockEvent = "lock-now";

std::string_view lock_cause_text(LockCause cause);
LockCause lock_cause_from(shell::SessionEvents::Cause cause);
// The causes the page may ask to keep across its reload ("idle" is the page's own).
bool is_kept_cause(std::string_view cause);

// Holds the lock handler: set once, never cleared, read without a lock.
class LockHandlerCell {
 public:
  // Stores `handler` unless one is stored already; answers whether it did.
  bool set(std::function<void(LockCause)> handler);
  // Calls the stored handler on this thread; nothing when none is stored.
  void raise(LockCause cause) const;

 private:
  std::once_flag once_;
  std::atomic<bool> ready_{false};
  std::function<void(LockCause)> handler_;
};

// The process-wide cell.
LockHandlerCell& lock_handler_cell();

// Stores the lock handler bound to `app` and, the first time only, starts the
// platform's session watcher. Later calls change nothing.
void start_lock_events(App& app, LockHandlerCell& cell = lock_handler_cell());

// Clears our clipboard secret, stops a receive session that is pairing or
// receiving, closes the link, empties the cache and drops what the page's
// requests left with the host, in this order. Takes one state at a time; every
// failure is dropped.
void lock_teardown(App& app);

// The page covered at once, the teardown, then "lock-now" with the cause to every web view.
void lock_handler(App& app, LockCause cause);

// Everything the host does at a lock that brings the page back fresh: the teardown, the staging
// area's clearing and the lock count, an open import's abort, the kept cause (none drops it), then
// the page in a new view with a new engine process. Main thread.
void lock_for_fresh_page(App& app, const std::optional<std::string>& cause);

// A shown page whose engine process ends on its own is a lock: its clipboard secret, link, import,
// staging and cache go as at any lock, and the page comes back fresh and locked.
void watch_page_loss(App& app);

void register_lock_commands(CommandRegistry& registry);

}  // namespace corvinhall

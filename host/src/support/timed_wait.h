#pragma once
// Bounded waits on a condition variable and on a timed mutex.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvinhall {

// Waits until `done()` holds or `limit` has passed; answers done(). Under
// ThreadSanitizer the deadline is taken on the system clock: the sanitizer
// does not see the C library's steady-clock wait and reports races that are
// not there. Everywhere else the steady clock keeps the wait immune to clock changes.
template <class Cv, class Lock, class Rep, class Period, class Done>
bool wait_at_most(Cv& cv, Lock& lock, std::chrono::duration<Rep, Period> limit, Done done) {
#if defined(__SANITIZE_THREAD__)
  return cv.wait_until(lock, std::chrono::system_clock::now() + limit, done);
#else
  return cv.wait_for(lock, limit, done);
#endif
}

// Takes `lock`'s timed mutex unless `limit` passes first, measured as above:
// the sanitizer does not see the C library's steady-clock lock either.
template <class Mutex, class Rep, class Period>
bool try_lock_at_most(std::unique_lock<Mutex>& lock, std::chrono::duration<Rep, Period> limit) {
#if defined(__SANITIZE_THREAD__)
  return lock.try_lock_until(std::chrono::system_clock::now() + limit);
#else
  return lock.try_lock_for(limit);
#endif
}

}  // namespace corvinhall

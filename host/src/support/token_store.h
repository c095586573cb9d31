#pragma once
// Values, each kept under an unguessable token until its holder takes it back,
// once. Values may hold secrets, so each one dropped or left at the end is
// wiped. No put ever waits: a holder that never comes back is bounded by time
// and count instead. A value not put or touched for the idle limit is gone (a
// take no longer finds it; the next put or drop_expired() wipes it), and past
// the count a newer value drops the oldest. Dropping them all starts a new
// generation: a value meant for an older one is not kept.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/digest.h"
#include "support/encoding.h"

namespace corvinhall {

// The steady clock's time, injected so that tests can move it.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
inline std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

template <class T>
class TokenStore {
 public:
  // Clears what a value holds that may be secret.
  using Wipe = void (*)(T&);
  struct Bounds {
    std::size_t count = std::numeric_limits<std::size_t>::max();
    // How long a value stays without a put or a touch.
    std::chrono::steady_clock::duration idle = std::chrono::steady_clock::duration::max();
  };

  TokenStore(Bounds bounds, Wipe wipe, SteadyNow now = steady_now)
      : bounds_(bounds), wipe_(wipe), now_(std::move(now)) {}
  ~TokenStore() {
    for (auto& entry : entries_) wipe_(entry.value);
  }
  TokenStore(const TokenStore&) = delete;
  TokenStore& operator=(const TokenStore&) = delete;

  // Any thread. The generation a value is meant for: put() keeps it only while
  // drop_all() has not run since.
  std::uint64_t generation() {
    std::lock_guard<std::mutex> lock(mu_);
    return generation_;
  }

  // Any thread; wipes, so not the main thread when values are large. Keeps
  // `value` under `token` unless everything was dropped since generation
  // `since`; what is not kept is wiped. Answers whether it was kept. Never
  // waits: values past the idle limit are dropped first, and when the count is
  // full the oldest goes too, all wiped after the lock is let go.
  bool put(std::string token, T value, std::uint64_t since) {
    std::deque<Entry> dropped;
    bool kept = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto now = now_();
      take_expired(now, dropped);
      if (since == generation_) {
        if (entries_.size() >= bounds_.count && !entries_.empty()) {
          dropped.push_back(std::move(entries_.front()));
          entries_.pop_front();
        }
        entries_.push_back(Entry{std::move(token), std::move(value), now});
        kept = true;
      }
    }
    for (auto& entry : dropped) wipe_(entry.value);
    if (!kept) wipe_(value);
    return kept;
  }

  // Any thread. The value `token` names, taken out so no one gets it twice;
  // nothing when no value has that token or it is past the idle limit. Tokens
  // compare in constant time, so a guess learns nothing from how long the
  // answer took.
  std::optional<T> take(std::string_view token) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = find(token);
    if (it == entries_.end()) return std::nullopt;
    std::optional<T> value(std::move(it->value));
    entries_.erase(it);
    return value;
  }

  // Any thread; cheap. Counts the idle limit of the value `token` names afresh,
  // for a holder that will come back for it soon. False when there is none.
  bool touch(std::string_view token) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = find(token);
    if (it == entries_.end()) return false;
    it->since = now_();
    return true;
  }

  // Any thread; wipes. Drops the values past the idle limit.
  void drop_expired() {
    std::deque<Entry> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      take_expired(now_(), dropped);
    }
    for (auto& entry : dropped) wipe_(entry.value);
  }

  // Any thread. Drops and wipes every value and starts a new generation.
  void drop_all() {
    std::deque<Entry> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      dropped.swap(entries_);
      ++generation_;
    }
    for (auto& entry : dropped) wipe_(entry.value);
  }

 private:
  struct Entry {
    std::string token;
    T value;
    std::chrono::steady_clock::time_point since;  // its last put or touch
  };
  bool expired(const Entry& entry, std::chrono::steady_clock::time_point now) const {
    return now - entry.since >= bounds_.idle;
  }
  // Under the lock. The live entry `token` names, or the end.
  typename std::deque<Entry>::iterator find(std::string_view token) {
    auto now = now_();
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (equal_constant_time(as_bytes(it->token), as_bytes(token))) return expired(*it, now) ? entries_.end() : it;
    return entries_.end();
  }
  // Under the lock. Moves the expired entries to `out`, to be wiped once it is let go.
  void take_expired(std::chrono::steady_clock::time_point now, std::deque<Entry>& out) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (!expired(*it, now)) {
        ++it;
        continue;
      }
      out.push_back(std::move(*it));
      it = entries_.erase(it);
    }
  }

  const Bounds bounds_;
  const Wipe wipe_;
  const SteadyNow now_;
  std::mutex mu_;
  std::deque<Entry> entries_;
  std::uint64_t generation_ = 0;
};

}  // namespace corvinhall

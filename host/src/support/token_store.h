#pragma once
// Values, each kept under an unguessable token until its holder takes it back,
// once. Values may hold secrets, so each one dropped or left at the end is
// wiped. Bounds keep a holder that never comes back from making the store
// grow: past the count, a newer value drops the oldest; a value that would pass
// the bytes waits until takes make room, so none is lost (alone, a value is let
// in whatever its size). Dropping them all starts a new generation: a value
// meant for an older one is not kept, and one waiting for room gives up.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/digest.h"
#include "support/encoding.h"

namespace corvinhall {

template <class T>
class TokenStore {
 public:
  // Clears what a value holds that may be secret.
  using Wipe = void (*)(T&);
  // The bytes a value holds.
  using Size = std::size_t (*)(const T&);
  struct Bounds {
    std::size_t count = std::numeric_limits<std::size_t>::max();
    std::size_t bytes = std::numeric_limits<std::size_t>::max();
  };
  // What each value counts beyond its own bytes, so that many empty ones are bounded too.
  static constexpr std::size_t kEntryBytes = 256;

  TokenStore(Bounds bounds, Wipe wipe, Size size = nullptr) : bounds_(bounds), wipe_(wipe), size_(size) {}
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

  // Any thread. Keeps `value` under `token` unless everything was dropped since
  // generation `since`; what is not kept is wiped. Answers whether it was kept.
  // When the count is full the oldest is dropped and wiped, after the lock is
  // let go since a value can be large. A value that would pass the bytes waits
  // for room, in the order values came; with `may_wait` false it goes in past
  // them at once, for a thread that takes values and so must never wait for one.
  bool put(std::string token, T value, std::uint64_t since, bool may_wait = true) {
    std::optional<T> dropped;
    bool kept = false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      std::size_t cost = cost_of(value);
      if (since == generation_ && may_wait) {
        std::uint64_t ticket = next_ticket_++;
        room_.wait(lock, [&] { return since != generation_ || (ticket == admitted_ && fits(cost)); });
        if (since == generation_) {
          ++admitted_;
          room_.notify_all();  // the next in line may fit too
        }
      }
      if (since == generation_) {
        if (entries_.size() >= bounds_.count && !entries_.empty()) {
          held_ -= entries_.front().cost;
          dropped.emplace(std::move(entries_.front().value));
          entries_.pop_front();
        }
        entries_.push_back(Entry{std::move(token), std::move(value), cost});
        held_ += cost;
        kept = true;
      }
    }
    if (dropped) wipe_(*dropped);
    if (!kept) wipe_(value);
    return kept;
  }

  // Any thread. The value `token` names, taken out so no one gets it twice;
  // nothing when no value has that token. Tokens compare in constant time, so
  // a guess learns nothing from how long the answer took.
  std::optional<T> take(std::string_view token) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!equal_constant_time(as_bytes(it->token), as_bytes(token))) continue;
      std::optional<T> value(std::move(it->value));
      held_ -= it->cost;
      entries_.erase(it);
      room_.notify_all();
      return value;
    }
    return std::nullopt;
  }

  // Any thread. Drops and wipes every value and starts a new generation; puts
  // waiting for room give up.
  void drop_all() {
    std::deque<Entry> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      dropped.swap(entries_);
      held_ = 0;
      ++generation_;
      admitted_ = next_ticket_;
      room_.notify_all();
    }
    for (auto& entry : dropped) wipe_(entry.value);
  }

 private:
  struct Entry {
    std::string token;
    T value;
    std::size_t cost;
  };
  std::size_t cost_of(const T& value) const { return (size_ != nullptr ? size_(value) : 0) + kEntryBytes; }
  bool fits(std::size_t cost) const {
    return entries_.empty() || (cost <= bounds_.bytes && held_ <= bounds_.bytes - cost);
  }

  const Bounds bounds_;
  const Wipe wipe_;
  const Size size_;
  std::mutex mu_;
  std::condition_variable room_;
  std::deque<Entry> entries_;
  std::size_t held_ = 0;  // the cost of every entry
  std::uint64_t generation_ = 0;
  // Puts waiting for room are let in by ticket, in the order they came.
  std::uint64_t next_ticket_ = 0;
  std::uint64_t admitted_ = 0;
};

}  // namespace corvinhall

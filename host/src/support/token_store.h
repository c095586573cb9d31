#pragma once
// A few values, each kept under an unguessable token until its holder takes it
// back, once. The store is bounded: when it is full a newer value drops the
// oldest, so a page that never comes back cannot make it grow. Values may hold
// secrets, so each one dropped or left at the end is wiped.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/digest.h"
#include "support/encoding.h"

namespace corvinhall {

template <class T>
class TokenStore {
 public:
  // Clears what a value holds that may be secret.
  using Wipe = void (*)(T&);

  TokenStore(std::size_t capacity, Wipe wipe) : capacity_(capacity), wipe_(wipe) {}
  ~TokenStore() {
    for (auto& entry : entries_) wipe_(entry.second);
  }
  TokenStore(const TokenStore&) = delete;
  TokenStore& operator=(const TokenStore&) = delete;

  // Any thread. Keeps `value` under `token`; when full, the oldest is dropped
  // and wiped, after the lock is let go since a value can be large.
  void put(std::string token, T value) {
    std::optional<T> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (entries_.size() >= capacity_) {
        dropped.emplace(std::move(entries_.front().second));
        entries_.pop_front();
      }
      entries_.emplace_back(std::move(token), std::move(value));
    }
    if (dropped) wipe_(*dropped);
  }

  // Any thread. The value `token` names, taken out so no one gets it twice;
  // nothing when no value has that token. Tokens compare in constant time, so
  // a guess learns nothing from how long the answer took.
  std::optional<T> take(std::string_view token) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (!equal_constant_time(as_bytes(it->first), as_bytes(token))) continue;
      std::optional<T> value(std::move(it->second));
      entries_.erase(it);
      return value;
    }
    return std::nullopt;
  }

 private:
  const std::size_t capacity_;
  const Wipe wipe_;
  std::mutex mu_;
  std::deque<std::pair<std::string, T>> entries_;
};

}  // namespace corvinhall

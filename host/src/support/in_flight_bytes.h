#pragma once
// A bound on bytes handed on and not yet taken: the giver waits while the
// taker is behind, so a fast source cannot pile its data up in memory.

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace corvinhall {

class InFlightBytes {
 public:
  explicit InFlightBytes(std::size_t limit) : limit_(limit) {}
  InFlightBytes(const InFlightBytes&) = delete;
  InFlightBytes& operator=(const InFlightBytes&) = delete;

  // Waits until `n` more bytes fit under the limit, then counts them as in
  // flight. A piece larger than the limit waits for nothing in flight. False,
  // counting nothing, once closed.
  bool add(std::size_t n);
  // The taker has `n` of the bytes in flight. Any thread.
  void take(std::size_t n);
  // Wakes every waiter for good; later adds answer false at once.
  void close();
  std::size_t held() const;

 private:
  const std::size_t limit_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t held_ = 0;
  bool closed_ = false;
};

}  // namespace corvinhall

/*
 * A counter under a mutex with one condition variable: add blocks until its bytes fit, while take
 * and close wake every waiter to test again.
 */
#include "support/in_flight_bytes.h"

namespace corvinhall {

bool InFlightBytes::add(std::size_t n) {
  std::unique_lock<std::mutex> l(mu_);
  // A held count of zero lets an oversized piece through: with limit 100, n 250 passes at held 0,
  // while n 70 at held 40 waits until held is 30 or less.
  cv_.wait(l, [&] { return closed_ || held_ == 0 || held_ + n <= limit_; });
  if (closed_) return false;
  held_ += n;
  return true;
}

void InFlightBytes::take(std::size_t n) {
  {
    std::lock_guard<std::mutex> l(mu_);
    // Taking more than is held clamps the count at zero instead of wrapping.
    held_ -= n < held_ ? n : held_;
  }
  cv_.notify_all();
}

void InFlightBytes::close() {
  {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::size_t InFlightBytes::held() const {
  std::lock_guard<std::mutex> l(mu_);
  return held_;
}

}  // namespace corvinhall

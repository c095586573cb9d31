#pragma once
// A steady clock that moves only when a test moves it.

#include <atomic>
#include <chrono>

#include "support/token_store.h"

namespace corvinhall::test {

class FakeClock {
 public:
  void advance(std::chrono::steady_clock::duration by) { ticks_ += by.count(); }
  // The clock to hand to what is tested; it must not outlive this one.
  SteadyNow now() {
    return [this] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks_.load())); };
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> ticks_{0};
};

}  // namespace corvinhall::test

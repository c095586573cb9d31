#pragma once
// A value behind a mutex that becomes "poisoned" when a holder of the lock
// unwinds with an exception: later holders learn that the value may be half
// changed and answer their documented "poisoned" error instead of using it.

#include <exception>
#include <mutex>
#include <utility>

namespace corvinhall {

template <class T>
class Guarded {
 public:
  class Locked {
   public:
    explicit Locked(Guarded& g) : g_(&g), lock_(g.mu_), exceptions_(std::uncaught_exceptions()) {}
    Locked(Locked&& o) noexcept
        : g_(std::exchange(o.g_, nullptr)), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Locked& operator=(Locked&&) = delete;
    ~Locked() {
      if (g_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) g_->poisoned_ = true;
    }

    // True when an earlier holder unwound while holding the lock.
    bool poisoned() const { return g_->poisoned_; }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }
    void unlock() { lock_.unlock(); }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Locked lock() { return Locked(*this); }
  // For tests and for code that detects a broken invariant without throwing.
  void poison() {
    std::lock_guard<std::mutex> l(mu_);
    poisoned_ = true;
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace corvinhall

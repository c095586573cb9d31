#include "support/settled_job.h"

#include <exception>

#include "support/timed_wait.h"

namespace corvinhall {

SettledJob::SettledJob(std::chrono::milliseconds quiet, std::function<void()> job)
    : quiet_(quiet), job_(std::move(job)) {
  try {
    thread_ = std::thread(&SettledJob::loop, this);
  } catch (const std::exception&) {
    // Without the thread the job never runs; what it does is never required.
  }
}

SettledJob::~SettledJob() {
  {
    std::lock_guard<std::mutex> l(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SettledJob::request() {
  bool was_idle;
  {
    std::lock_guard<std::mutex> l(mu_);
    was_idle = !due_;
    due_ = Clock::now() + quiet_;
  }
  // A waiting thread already has a time; it looks at the new one when that passes.
  if (was_idle) cv_.notify_all();
}

void SettledJob::loop() {
  std::unique_lock<std::mutex> l(mu_);
  for (;;) {
    cv_.wait(l, [&] { return ending_ || due_; });
    if (ending_) return;
    const auto left = *due_ - Clock::now();
    if (left > Clock::duration::zero()) {
      (void)wait_at_most(cv_, l, left, [&] { return ending_; });
      continue;
    }
    due_.reset();
    l.unlock();
    job_();
    l.lock();
  }
}

}  // namespace corvinhall

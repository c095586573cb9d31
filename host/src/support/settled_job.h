#pragma once
// A job run on a thread of its own once requests for it have stopped for a
// while: a burst of requests makes one run, after the burst.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace corvinhall {

class SettledJob {
 public:
  // Starts the thread; without one (the system refused it) requests do nothing.
  SettledJob(std::chrono::milliseconds quiet, std::function<void()> job);
  // Ends the thread after a run in progress; a pending one is dropped.
  ~SettledJob();
  SettledJob(const SettledJob&) = delete;
  SettledJob& operator=(const SettledJob&) = delete;

  // Any thread; never waits for the job. The job runs once no request has
  // come for `quiet`; a request during a run brings one more run after it.
  void request();

 private:
  using Clock = std::chrono::steady_clock;
  void loop();

  const std::chrono::milliseconds quiet_;
  const std::function<void()> job_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> due_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace corvinhall

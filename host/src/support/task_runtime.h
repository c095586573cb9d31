#pragma once
// The task runtime of the command dispatcher: one worker per logical processor
// for command bodies, plus a growable pool of at most 512 threads for work that
// blocks (a socket write that may stall), so a blocked write never starves the
// command workers.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvinhall {

class TaskRuntime {
 public:
  static constexpr std::size_t kMaxBlockingThreads = 512;

  explicit TaskRuntime(std::size_t workers = 0);  // 0: one per logical processor
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `task` on a worker. Exceptions escaping a task are swallowed there.
  void spawn(std::function<void()> task);
  // Runs `task` on the blocking pool, starting a thread when none is idle and
  // fewer than kMaxBlockingThreads exist; otherwise it waits in the queue.
  // When it throws, `task` was not queued and never runs.
  void spawn_blocking(std::function<void()> task);

 private:
  struct Pool {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;
    bool stopping = false;
  };
  static void run_loop(Pool& pool);

  Pool tasks_;
  Pool blocking_;
  std::vector<std::thread> workers_;
  std::vector<std::thread> blocking_threads_;
};

}  // namespace corvinhall

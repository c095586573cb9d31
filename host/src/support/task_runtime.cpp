#include "support/task_runtime.h"

namespace corvinhall {

TaskRuntime::TaskRuntime(std::size_t workers) {
  if (workers == 0) workers = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { run_loop(tasks_); });
}

TaskRuntime::~TaskRuntime() {
  for (Pool* p : {&tasks_, &blocking_}) {
    std::lock_guard<std::mutex> l(p->mu);
    p->stopping = true;
    p->cv.notify_all();
  }
  for (auto& t : workers_) t.join();
  std::vector<std::thread> blocking;
  {
    std::lock_guard<std::mutex> l(blocking_.mu);
    blocking.swap(blocking_threads_);
  }
  for (auto& t : blocking) t.join();
}

void TaskRuntime::run_loop(Pool& pool) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> l(pool.mu);
      ++pool.idle;
      pool.cv.wait(l, [&] { return pool.stopping || !pool.queue.empty(); });
      --pool.idle;
      if (pool.queue.empty()) return;  // stopping, nothing left
      task = std::move(pool.queue.front());
      pool.queue.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A task is its own boundary; a bug in one must not end the worker.
    }
  }
}

void TaskRuntime::spawn(std::function<void()> task) {
  std::lock_guard<std::mutex> l(tasks_.mu);
  tasks_.queue.push_back(std::move(task));
  tasks_.cv.notify_one();
}

void TaskRuntime::spawn_blocking(std::function<void()> task) {
  std::lock_guard<std::mutex> l(blocking_.mu);
  blocking_.queue.push_back(std::move(task));
  if (blocking_.idle < blocking_.queue.size() && blocking_threads_.size() < kMaxBlockingThreads) {
    try {
      blocking_threads_.emplace_back([this] { run_loop(blocking_); });
    } catch (...) {
      // Not queued when this throws: a caller may then let go of what the task borrows.
      blocking_.queue.pop_back();
      throw;
    }
  }
  blocking_.cv.notify_one();
}

}  // namespace corvinhall

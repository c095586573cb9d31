#pragma once
// Moving work onto the GTK main thread, which owns every widget and web view.

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace corvinhall::gtkshell {

// Queues `fn` on the main loop; jobs run in the order they were queued,
// whichever thread queued them.
void post_to_main(std::function<void()> fn);

// True on the thread that runs the main loop (the one that started the program).
bool on_main_thread();

// Any thread. True while a job queued with post_to_main has not run yet: what
// is to reach the page after such a job must be queued behind it.
bool main_jobs_queued();

// Called once the main loop has ended: jobs queued from now on never run, and
// threads waiting for one stop waiting.
void end_main_thread_jobs();
bool main_thread_jobs_ended();

// Waits for `future`, giving up once the main loop has ended.
template <typename T>
std::optional<T> wait_for_main(std::future<T>& future) {
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    if (main_thread_jobs_ended()) return std::nullopt;
  return future.get();
}

// Runs `fn` on the main thread and waits for its result; on the main thread
// itself it runs at once. Nothing when the main loop has ended. Callers must
// hold no lock the main thread may need.
template <typename T>
std::optional<T> call_on_main(std::function<T()> fn) {
  if (on_main_thread()) return fn();
  if (main_thread_jobs_ended()) return std::nullopt;
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_to_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  return wait_for_main(future);
}

}  // namespace corvinhall::gtkshell

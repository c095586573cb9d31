#pragma once
// Moving work onto the GTK main thread, which owns every widget and web view.

#include <functional>
#include <future>
#include <memory>

namespace corvinhall::gtkshell {

// Queues `fn` on the main loop; jobs run in the order they were queued,
// whichever thread queued them.
void post_to_main(std::function<void()> fn);

// True on the thread that runs the main loop.
bool on_main_thread();

// Runs `fn` on the main thread and waits for its result; on the main thread
// itself it runs at once. Callers must hold no lock the main thread may need.
template <typename T>
T call_on_main(std::function<T()> fn) {
  if (on_main_thread()) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_to_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  return future.get();
}

}  // namespace corvinhall::gtkshell

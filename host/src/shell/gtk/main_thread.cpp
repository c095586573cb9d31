#include "shell/gtk/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace corvinhall::gtkshell {
namespace {

std::atomic<bool> jobs_ended{false};
std::atomic<std::size_t> jobs_queued{0};
std::thread::id main_thread_id = std::this_thread::get_id();  // the thread that starts the program

}  // namespace

void post_to_main(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  jobs_queued.fetch_add(1);
  // Default-priority idle sources run first-in first-out, so channel messages keep their order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        jobs_queued.fetch_sub(1);
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

bool main_jobs_queued() { return jobs_queued.load() > 0; }

void end_main_thread_jobs() { jobs_ended.store(true); }

bool main_thread_jobs_ended() { return jobs_ended.load(); }

}  // namespace corvinhall::gtkshell

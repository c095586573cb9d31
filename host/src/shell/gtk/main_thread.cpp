#include "shell/gtk/main_thread.h"

#include <glib.h>

namespace corvinhall::gtkshell {

void post_to_main(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  // Default-priority idle sources run first-in first-out, so channel messages keep their order.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

}  // namespace corvinhall::gtkshell

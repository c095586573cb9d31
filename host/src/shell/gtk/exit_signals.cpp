#include "shell/gtk/exit_signals.h"

#include <glib-unix.h>

#include <utility>

namespace corvinhall::gtkshell {

ExitSignals::ExitSignals(std::function<void()> quit) : quit_(std::move(quit)) {
  for (int signal : kExitSignals) {
    // GLib's own handler only wakes the main loop; `quit` runs there, where any work is safe.
    sources_.push_back(g_unix_signal_add(
        signal,
        +[](gpointer self) -> gboolean {
          static_cast<ExitSignals*>(self)->quit_();
          return G_SOURCE_CONTINUE;
        },
        this));
  }
}

ExitSignals::~ExitSignals() {
  for (guint source : sources_) g_source_remove(source);
}

}  // namespace corvinhall::gtkshell

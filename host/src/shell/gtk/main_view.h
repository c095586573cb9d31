#pragma once
// What the platform facilities need of the shell: window "main", its web view
// and the page's functions. The shell implements it, so the facilities depend
// on this alone and the shell can own them.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace corvinhall::gtkshell {

class MainView {
 public:
  virtual ~MainView() = default;

  // Main thread. Null before window "main" exists and after it closed.
  virtual GtkWindow* main_window() const = 0;
  virtual WebKitWebView* main_view() const = 0;
  // Main thread: hands `kind`/`target`/`payload` to the bridge of every web view.
  virtual void deliver(const char* kind, const std::string& target, const std::string& payload_json) = 0;
  // Main thread: the engine's print dialog for the page as it stands, with the
  // page's "beforeprint" and "afterprint" events around it.
  virtual void print_main_view() = 0;
  // Any thread: ends the event loop with `code`.
  virtual void request_exit(int code) = 0;
  // Any thread: drops what the page's requests left with the host.
  virtual void drop_page_leftovers() = 0;
  // Main thread: shows the page again in a new view with a new engine process; the old view and the
  // process that ran its page end.
  virtual void load_in_fresh_process() = 0;
  // Main thread: the page goes out of sight at once, with no picture, until a fresh page is shown or
  // the page says it stays.
  virtual void cover_page() = 0;
  // Main thread: `lost` runs when the shown page's engine process ends on its own.
  virtual void on_page_lost(std::function<void()> lost) = 0;
};

}  // namespace corvinhall::gtkshell

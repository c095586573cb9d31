#pragma once
// A web view in a window of its own on a small page, with the main loop run
// until what a test waits for has happened. Needs a display (Xvfb in tests).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace corvinhall::gtkshell::testing {

// Runs the main loop until `done` holds or 60 s have passed; answers whether it held.
inline bool spin_until(const std::function<bool()>& done) {
  gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// A new web view, made in a function of its own: the engine ties a few objects made here into
// cycles among themselves, which the leak check's suppressions name by this function alone.
[[gnu::noinline]] inline WebKitWebView* new_web_view(WebKitUserContentManager* content) {
  return content != nullptr
             ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr))
             : WEBKIT_WEB_VIEW(webkit_web_view_new());
}

class PageView {
 public:
  // With `content`, the view takes that user content manager (its handlers among it).
  explicit PageView(const char* html, WebKitUserContentManager* content = nullptr) : html_(html) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = new_web_view(content);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                       if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                     }),
                     &loaded_);
    reload();
  }
  ~PageView() { gtk_widget_destroy(window_); }
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  bool loaded() const { return loaded_; }

  // Loads the page afresh, as a lock does: whatever the old page waited for is gone.
  void reload() {
    loaded_ = false;
    webkit_web_view_load_html(view_, html_.c_str(), "http://127.0.0.1/");
    spin_until([this] { return loaded_; });
  }
  WebKitWebView* view() const { return view_; }

  // The value of `script` as JSON text; nothing when it failed or took too long.
  std::optional<std::string> evaluate(const std::string& script);

 private:
  std::string html_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
};

// The value of `script` in `view` as JSON text, the main loop run meanwhile; nothing when it failed
// or took too long.
inline std::optional<std::string> evaluate_json(WebKitWebView* view, const std::string& script) {
  struct Wait {
    bool done = false;
    std::optional<std::string> json;
  } wait;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        auto* w = static_cast<Wait*>(p);
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          if (char* text = jsc_value_to_json(value, 0)) {
            w->json = text;
            g_free(text);
          }
          g_object_unref(value);
        }
        w->done = true;
      },
      &wait);
  spin_until([&] { return wait.done; });
  return wait.json;
}

inline std::optional<std::string> PageView::evaluate(const std::string& script) { return evaluate_json(view_, script); }

}  // namespace corvinhall::gtkshell::testing

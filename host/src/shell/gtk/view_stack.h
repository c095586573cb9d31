#pragma once
// The web views of window "main" and how a new one takes over. The page runs in
// the engine's web process, which wipes nothing it frees, so a lock replaces the
// view and its process rather than reloading the page in place. At a lock a cover
// goes over the window at once; it shows a still picture of the old page's
// document as it stands when the lock is asked (its locked screen), drawn afresh
// by the engine, never a frame the window held before. The old view and its
// process end as soon as that picture is in, or when it does not come. The new
// view takes no input and stays covered until its first screen has reached the
// window: no timer shows a view that has not drawn. A new page that never comes
// (no view can be made, its load fails, its process dies, it hangs) is started
// again in a new view. A shown page whose process dies is reported, so the host
// can run a lock. All calls on the main thread.

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace corvinhall::gtkshell {

class ViewStack {
 public:
  struct Hooks {
    // A view set up to show the page, with an engine process of its own; null when none could be made.
    std::function<WebKitWebView*()> make_view;
    // The shown page's process ended on its own (a crash, the system ended it): its page is gone,
    // and nothing replaces it until replace() is called.
    std::function<void()> page_lost;
  };
  // A new page that has not drawn its first screen after this long is started again; each further
  // try waits twice as long, so a very busy machine still gets its page.
  static constexpr guint kHangMs = 30000;
  // The engine draws the old page's picture within this, or the cover shows none: the old view and
  // its process, which held the unlocked page, wait no longer.
  static constexpr guint kPictureMs = 1000;
  // After this many starts that brought no page, the cover says so.
  static constexpr int kTriesBeforeTelling = 3;

  ViewStack(Hooks hooks, std::string page_uri, guint hang_ms = kHangMs, guint picture_ms = kPictureMs);
  ~ViewStack();
  ViewStack(const ViewStack&) = delete;
  ViewStack& operator=(const ViewStack&) = delete;

  // What the window holds: the picture and the views laid over it.
  GtkWidget* widget() const { return stage_; }
  // The first view, loading the page; null when none could be made.
  WebKitWebView* start();
  // A lock: the cover goes over the window at once, with a picture of the page's document as it
  // stands now once the engine has drawn it; the current views end with their processes, and a new
  // view loads the page.
  void replace();
  // The session locked (sleep, a screen lock, a user switch): the page goes out of sight at once,
  // with no picture, and takes no input, until a fresh page is shown or the page says it stays
  // (it was locked already).
  void veil();
  // The page in `view` says it has drawn its first screen, or, veiled, that it stays; the view is
  // shown once that screen has reached the window.
  void page_drawn(WebKitWebView* view);
  // The window goes: nothing is started or shown any more.
  void close();

  // The newest view, shown or still on its way; null before start() and after close().
  WebKitWebView* main_view() const { return main_; }
  bool main_shown() const { return shown_; }
  const std::vector<WebKitWebView*>& views() const { return views_; }
  // How many views were made, and whether a picture stands in for a page: a test reads them.
  int made() const { return made_; }
  bool has_picture() const { return still_ != nullptr; }
  bool covered() const { return gtk_widget_get_visible(cover_); }
  // Whether the cover says that no page came, and whether an old view still waits for its picture.
  bool telling() const { return tries_ >= kTriesBeforeTelling && covered(); }
  bool picturing() const { return pictured_ != nullptr; }

 private:
  WebKitWebView* open_view();
  void watch(WebKitWebView* view);
  void try_reveal();
  void reveal();
  // The newest view's page did not come: another view, with a new process, starts it again.
  void start_again(bool at_once);
  void end_older_views();
  void forget(WebKitWebView* view);
  void stop_waiting();
  void show_cover();
  // Asks the engine for a picture of `view`'s page as it stands; `view` ends once it is in.
  void picture(WebKitWebView* view);
  void picture_came(cairo_surface_t* surface);
  void stop_picturing();
  void drop_picture();
  bool in_sight() const { return shown_ && !veiled_; }
  static gboolean on_hang(gpointer self);
  static gboolean draw_cover(GtkWidget* widget, cairo_t* cr, gpointer self);

  Hooks hooks_;
  std::string page_uri_;
  guint hang_ms_;
  guint picture_ms_;
  GtkWidget* stage_ = nullptr;  // a GtkOverlay holding the views, and the cover over them
  // Lies over a page not yet shown: draws `still_` when there is one, else the window's background.
  GtkWidget* cover_ = nullptr;
  cairo_surface_t* still_ = nullptr;
  std::vector<WebKitWebView*> views_;
  WebKitWebView* main_ = nullptr;
  bool shown_ = false;
  bool lost_ = false;    // the shown page's process died
  bool veiled_ = false;  // the session locked: no picture, and the page out of sight until one is shown
  bool drawn_said_ = false;
  bool closed_ = false;
  int tries_ = 0;  // starts of the newest page since a page was last shown
  int made_ = 0;
  guint hang_timer_ = 0;
  guint retry_source_ = 0;
  guint tick_ = 0;         // checks each frame whether the first screen has reached the window
  guint lost_source_ = 0;  // reports the shown page's death, unless a lock comes first
  // The old view whose picture the engine is drawing, and what ends that wait.
  WebKitWebView* pictured_ = nullptr;
  GCancellable* picture_cancel_ = nullptr;
  guint picture_limit_ = 0;
  GdkWindow* held_paint_ = nullptr;  // the window, drawing nothing new until the picture is in
};

}  // namespace corvinhall::gtkshell

#include "shell/gtk/view_stack.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "app/navigation.h"

namespace corvinhall::gtkshell {
namespace {

// What `view` draws now, as the window would show it at full opacity; null when it cannot draw.
cairo_surface_t* paint_of(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  int width = gtk_widget_get_allocated_width(widget);
  int height = gtk_widget_get_allocated_height(widget);
  if (window == nullptr || !gtk_widget_get_realized(widget) || width <= 1 || height <= 1) return nullptr;
  cairo_surface_t* surface = gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_ARGB32, width, height,
                                                                     gtk_widget_get_scale_factor(widget));
  if (surface == nullptr || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    if (surface != nullptr) cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

// Every first screen of the page shows text: one flat colour (or nothing at all) is a view whose
// screen has not reached the window yet.
bool has_drawing(cairo_surface_t* surface) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int width = cairo_image_surface_get_width(surface);
  int height = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  if (data == nullptr || width <= 0 || height <= 0) return false;
  std::uint32_t first = 0;
  std::memcpy(&first, data, sizeof first);
  for (int y = 0; y < height; ++y) {
    const unsigned char* row = data + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, row + static_cast<std::ptrdiff_t>(x) * 4, sizeof pixel);
      if (pixel != first) return true;
    }
  }
  return false;
}

constexpr const char* kShownKey = "corvinhall-view-shown";

// Ends `view`. A page that never showed may hang (or be stopped), and its process would outlive its
// view for as long as the engine waits for it to leave: it is ended at once. A page that showed has
// answered; ending its process by force would count as a crash to the engine's automation.
void end_view(WebKitWebView* view) {
  if (g_object_get_data(G_OBJECT(view), kShownKey) == nullptr) webkit_web_view_terminate_web_process(view);
  gtk_widget_destroy(GTK_WIDGET(view));
}

constexpr const char* kStillTrying = "The window could not be started. Still trying\u2026";

}  // namespace

ViewStack::ViewStack(Hooks hooks, std::string page_uri, guint hang_ms, guint picture_ms)
    : hooks_(std::move(hooks)), page_uri_(std::move(page_uri)), hang_ms_(hang_ms), picture_ms_(picture_ms) {
  stage_ = GTK_WIDGET(g_object_ref_sink(gtk_overlay_new()));
  cover_ = gtk_drawing_area_new();
  g_signal_connect(cover_, "draw", G_CALLBACK(draw_cover), this);
  gtk_overlay_add_overlay(GTK_OVERLAY(stage_), cover_);
  gtk_widget_set_no_show_all(cover_, TRUE);
  gtk_widget_show(cover_);
}

ViewStack::~ViewStack() {
  close();
  drop_picture();
  g_object_unref(stage_);
}

WebKitWebView* ViewStack::start() {
  if (closed_ || main_ != nullptr) return main_;
  return open_view();
}

void ViewStack::replace() {
  if (closed_) return;
  WebKitWebView* old = main_;
  // The picture is of the page as it stands now: its locked screen. A page not yet shown keeps what
  // stands in for it; a page whose process died, or one veiled by the session's lock, leaves none.
  bool take_picture = old != nullptr && shown_ && !lost_ && !veiled_;
  if (old != nullptr && shown_) drop_picture();
  const char* current = old != nullptr ? webkit_web_view_get_uri(old) : nullptr;
  if (current != nullptr && is_app_origin(std::string_view(current))) page_uri_ = current;
  tries_ = 0;
  stop_waiting();
  main_ = nullptr;
  shown_ = false;
  lost_ = false;
  // Covered at once: whatever the window last received from the old view may be older than the
  // page's locked screen, so it is never drawn again. Until the picture comes the window draws
  // nothing new, so the cover's plain background does not flash between the two locked screens.
  show_cover();
  if (take_picture) {
    gtk_widget_set_sensitive(GTK_WIDGET(old), FALSE);
    picture(old);
  }
  // A view that could not be made is tried again; the old page goes all the same.
  if (open_view() == nullptr) start_again(false);
  // The older views go now, the new one made first so the window never holds none: the engine ends
  // their processes, and with them the unlocked page's memory. The pictured one goes once its
  // picture is in.
  end_older_views();
}

void ViewStack::veil() {
  if (closed_) return;
  veiled_ = true;
  drawn_said_ = false;
  stop_picturing();
  drop_picture();
  if (main_ != nullptr) gtk_widget_set_sensitive(GTK_WIDGET(main_), FALSE);
  show_cover();
}

void ViewStack::page_drawn(WebKitWebView* view) {
  if (closed_ || view == nullptr || view != main_ || in_sight() || lost_) return;
  drawn_said_ = true;
  try_reveal();
}

void ViewStack::close() {
  if (closed_) return;
  closed_ = true;
  stop_waiting();
  stop_picturing();
  main_ = nullptr;
}

WebKitWebView* ViewStack::open_view() {
  WebKitWebView* view = hooks_.make_view ? hooks_.make_view() : nullptr;
  if (view == nullptr) return nullptr;
  ++made_;
  watch(view);
  views_.push_back(view);
  // Covered, not hidden nor transparent: the engine draws nothing for a view that is either, and
  // the screen it waits for would never come. Insensitive, so that nothing typed before it shows
  // reaches its page.
  gtk_widget_set_sensitive(GTK_WIDGET(view), FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(stage_), GTK_WIDGET(view));
  show_cover();
  gtk_widget_show(GTK_WIDGET(view));
  main_ = view;
  shown_ = false;
  drawn_said_ = false;
  hang_timer_ = g_timeout_add(hang_ms_ << std::min(tries_, 4), on_hang, this);
  webkit_web_view_load_uri(view, page_uri_.c_str());
  return view;
}

void ViewStack::watch(WebKitWebView* view) {
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent, char* uri, GError*, gpointer p) -> gboolean {
                     auto* self = static_cast<ViewStack*>(p);
                     // A shown page stays as it is; a new one that cannot come is tried again. Another
                     // load refused or cut short (a navigation away) leaves the page as it was.
                     if (v == self->main_ && !self->shown_ && uri != nullptr && self->page_uri_ == uri)
                       self->start_again(self->tries_ == 0);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason why, gpointer p) {
                     auto* self = static_cast<ViewStack*>(p);
                     // Ended on purpose (the exit), or a view on its way out: nothing to do.
                     if (why == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || v != self->main_ || self->closed_) return;
                     if (!self->shown_) {
                       self->start_again(self->tries_ == 0);
                       return;
                     }
                     // What the dead view still draws is the page as it ran, perhaps unlocked: it shows no
                     // more. The host runs a lock, which brings the page back; a lock that comes first
                     // (stop_waiting) has already replaced it, and nothing more is reported.
                     self->lost_ = true;
                     gtk_widget_set_sensitive(GTK_WIDGET(v), FALSE);
                     self->drop_picture();
                     self->show_cover();
                     if (self->lost_source_ != 0) return;
                     self->lost_source_ = g_idle_add(G_SOURCE_FUNC(+[](gpointer q) -> gboolean {
                                                       auto* stack = static_cast<ViewStack*>(q);
                                                       stack->lost_source_ = 0;
                                                       if (stack->closed_ || !stack->lost_) return G_SOURCE_REMOVE;
                                                       if (stack->hooks_.page_lost) stack->hooks_.page_lost();
                                                       else stack->replace();
                                                       return G_SOURCE_REMOVE;
                                                     }),
                                                     self);
                   }),
                   this);
  g_signal_connect(
      view, "destroy",
      G_CALLBACK(+[](GtkWidget* v, gpointer p) { static_cast<ViewStack*>(p)->forget(WEBKIT_WEB_VIEW(v)); }), this);
}

gboolean ViewStack::on_hang(gpointer p) {
  auto* self = static_cast<ViewStack*>(p);
  self->hang_timer_ = 0;
  if (self->shown_ || self->closed_) return G_SOURCE_REMOVE;
  // A window out of sight draws nothing: its page is not late, and is waited for.
  if (!gtk_widget_is_drawable(self->stage_)) self->hang_timer_ = g_timeout_add(self->hang_ms_, on_hang, self);
  else self->start_again(true);
  return G_SOURCE_REMOVE;
}

void ViewStack::try_reveal() {
  if (closed_ || main_ == nullptr || in_sight() || !drawn_said_) return;
  cairo_surface_t* paint = paint_of(main_);
  bool drawn = paint != nullptr && has_drawing(paint);
  if (paint != nullptr) cairo_surface_destroy(paint);
  if (drawn) {
    reveal();
    return;
  }
  // The page has drawn, but its screen has not reached this side yet: looked at again each frame.
  if (tick_ == 0) {
    tick_ = gtk_widget_add_tick_callback(
        stage_,
        +[](GtkWidget*, GdkFrameClock*, gpointer p) -> gboolean {
          auto* self = static_cast<ViewStack*>(p);
          if (self->in_sight() || self->closed_) {
            self->tick_ = 0;
            return G_SOURCE_REMOVE;
          }
          self->try_reveal();
          if (self->in_sight()) self->tick_ = 0;
          return self->in_sight() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        this, nullptr);
  }
}

void ViewStack::reveal() {
  WebKitWebView* view = main_;
  stop_waiting();
  shown_ = true;
  veiled_ = false;
  tries_ = 0;
  g_object_set_data(G_OBJECT(view), kShownKey, GINT_TO_POINTER(1));
  gtk_widget_set_sensitive(GTK_WIDGET(view), TRUE);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  stop_picturing();
  end_older_views();
  gtk_widget_hide(cover_);
  drop_picture();
}

void ViewStack::start_again(bool at_once) {
  ++tries_;
  stop_waiting();
  // Nothing of a page that did not come shows; after a few tries the cover says so.
  show_cover();
  // Started from the main loop, never from inside the engine's own signal about the view.
  guint delay = at_once ? 0 : std::min<guint>(1000u << std::min(tries_, 5), hang_ms_);
  retry_source_ = g_timeout_add(
      delay,
      +[](gpointer p) -> gboolean {
        auto* self = static_cast<ViewStack*>(p);
        self->retry_source_ = 0;
        if (self->closed_ || self->shown_) return G_SOURCE_REMOVE;
        if (WebKitWebView* failed = std::exchange(self->main_, nullptr)) end_view(failed);
        if (self->open_view() == nullptr) self->start_again(false);
        return G_SOURCE_REMOVE;
      },
      this);
}

void ViewStack::end_older_views() {
  std::vector<WebKitWebView*> older;
  for (WebKitWebView* v : views_)
    if (v != main_ && v != pictured_) older.push_back(v);
  for (WebKitWebView* v : older) end_view(v);
}

void ViewStack::forget(WebKitWebView* view) {
  views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
  if (view == main_) main_ = nullptr;
  if (view == pictured_) {
    // Gone before its picture came: the cover shows none.
    pictured_ = nullptr;
    stop_picturing();
  }
}

void ViewStack::stop_waiting() {
  if (hang_timer_ != 0) g_source_remove(std::exchange(hang_timer_, 0));
  if (retry_source_ != 0) g_source_remove(std::exchange(retry_source_, 0));
  if (lost_source_ != 0) g_source_remove(std::exchange(lost_source_, 0));
  if (tick_ != 0) gtk_widget_remove_tick_callback(stage_, std::exchange(tick_, 0));
}

void ViewStack::show_cover() {
  gtk_overlay_reorder_overlay(GTK_OVERLAY(stage_), cover_, -1);
  gtk_widget_show(cover_);
  gtk_widget_queue_draw(cover_);
}

void ViewStack::picture(WebKitWebView* view) {
  stop_picturing();
  pictured_ = view;
  picture_cancel_ = g_cancellable_new();
  struct Ticket {
    ViewStack* self;
    GCancellable* cancel;  // cancelled once the stack no longer waits (or is gone)
  };
  auto* ticket = new Ticket{this, G_CANCELLABLE(g_object_ref(picture_cancel_))};
  if (GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(stage_)); window != nullptr) {
    held_paint_ = GDK_WINDOW(g_object_ref(window));
    gdk_window_freeze_updates(held_paint_);
  }
  // The engine draws the page's document as it stands in its process, not the last frame it sent.
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, picture_cancel_,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        auto* t = static_cast<Ticket*>(p);
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error != nullptr) g_error_free(error);
        if (!g_cancellable_is_cancelled(t->cancel)) t->self->picture_came(surface);
        else if (surface != nullptr) cairo_surface_destroy(surface);
        g_object_unref(t->cancel);
        delete t;
      },
      ticket);
  picture_limit_ = g_timeout_add(
      picture_ms_,
      +[](gpointer p) -> gboolean {
        auto* self = static_cast<ViewStack*>(p);
        self->picture_limit_ = 0;
        self->picture_came(nullptr);
        return G_SOURCE_REMOVE;
      },
      this);
}

void ViewStack::picture_came(cairo_surface_t* surface) {
  drop_picture();
  if (surface != nullptr && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) still_ = surface;
  else if (surface != nullptr) cairo_surface_destroy(surface);
  // The old view has given all it will: it ends, and its process with it.
  stop_picturing();
}

void ViewStack::stop_picturing() {
  if (picture_limit_ != 0) g_source_remove(std::exchange(picture_limit_, 0));
  if (picture_cancel_ != nullptr) {
    g_cancellable_cancel(picture_cancel_);
    g_object_unref(std::exchange(picture_cancel_, nullptr));
  }
  if (WebKitWebView* view = std::exchange(pictured_, nullptr); view != nullptr && view != main_) end_view(view);
  if (held_paint_ != nullptr) {
    gdk_window_thaw_updates(held_paint_);
    g_object_unref(std::exchange(held_paint_, nullptr));
  }
}

void ViewStack::drop_picture() {
  if (still_ != nullptr) cairo_surface_destroy(std::exchange(still_, nullptr));
  if (!closed_) gtk_widget_queue_draw(cover_);
}

gboolean ViewStack::draw_cover(GtkWidget* cover, cairo_t* cr, gpointer p) {
  auto* self = static_cast<ViewStack*>(p);
  int width = gtk_widget_get_allocated_width(cover);
  int height = gtk_widget_get_allocated_height(cover);
  // The window's own background first, as if nothing lay over it (dark in the dark appearance): a
  // window grown since the picture was taken shows it beside and below the picture, never a view.
  GtkWidget* top = gtk_widget_get_toplevel(cover);
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_IS_WINDOW(top) ? top : cover);
  gtk_render_background(style, cr, 0, 0, width, height);
  // A picture of a screen that cannot be used would mislead once the window says it could not start.
  bool telling = self->tries_ >= kTriesBeforeTelling;
  if (self->still_ != nullptr && !telling) {
    cairo_set_source_surface(cr, self->still_, 0, 0);
    cairo_paint(cr);
  }
  if (telling) {
    PangoLayout* line = gtk_widget_create_pango_layout(cover, kStillTrying);
    int line_width = 0;
    int line_height = 0;
    pango_layout_get_pixel_size(line, &line_width, &line_height);
    gtk_render_layout(style, cr, (width - line_width) / 2.0, (height - line_height) / 2.0, line);
    g_object_unref(line);
  }
  return TRUE;
}

}  // namespace corvinhall::gtkshell

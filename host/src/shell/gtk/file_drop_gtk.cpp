#include "shell/gtk/file_drop_gtk.h"

#include <filesystem>
#include <string>
#include <vector>

#include "app/file_drop.h"

namespace corvinhall::gtkshell {
namespace {

constexpr const char* kUriList = "text/uri-list";

// A drag of files from another program. Drags inside the page (a link, a
// selection) have a source widget of ours and stay with the web view.
bool is_outside_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  GdkAtom uris = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uris) return true;
  return false;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_outside_file_drag(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (is_outside_file_drag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!is_outside_file_drag(context)) return FALSE;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                 gpointer p) {
  if (!is_outside_file_drag(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::filesystem::path> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u != nullptr; ++u) {
      // Only local files can be backups. Anything else still counts as one of
      // the items dropped, as a path that is refused.
      if (gchar* name = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(name);
        g_free(name);
      } else {
        paths.emplace_back();
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
  on_file_drop(*static_cast<App*>(p), paths);
}

}  // namespace

void take_file_drops(App& app, WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_received), &app);
}

}  // namespace corvinhall::gtkshell

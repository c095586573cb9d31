#pragma once
// The application menu as a GTK menu bar with its accelerators, and the tray
// icon with its own menu. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/main_view.h"

namespace corvinhall {
struct App;
}

namespace corvinhall::gtkshell {

// The menu bar for `window`: File, Edit, View and Help. The editing items act
// on the main view of the moment; the others go to the application's menu handler.
GtkWidget* build_menu_bar(App& app, GtkWindow* window, MainView& views);

// The tray icon. A desktop without a tray shows none; start-up goes on.
void build_tray(App& app);

}  // namespace corvinhall::gtkshell

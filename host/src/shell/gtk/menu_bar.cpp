/*
 * Builds GTK menus from the application's menu descriptions: app_menu() becomes a menu bar whose
 * items share one accelerator group on the window, and tray_menu() becomes the menu of an
 * AppIndicator when that library is built in. Ordinary items carry a heap Choice that sends the
 * item id to on_app_menu or on_tray_menu. Editing items instead run a WebKit editing command on
 * whatever view MainView reports when they are chosen.
 */
#include "shell/gtk/menu_bar.h"

#include <string>

#include "app/menu.h"

#ifdef CORVINHALL_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

namespace corvinhall::gtkshell {
namespace {

// What an item does when chosen; freed with the item.
struct Choice {
  App* app;
  std::string id;
  bool tray;
};

// The destroy notify deletes the Choice when the handler is disconnected or the item finalized, so
// each connection owns its own copy of the id.
void connect_choice(GtkWidget* item, App& app, std::string_view id, bool tray) {
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
        auto* c = static_cast<Choice*>(p);
        if (c->tray) on_tray_menu(*c->app, c->id);
        else on_app_menu(*c->app, c->id);
      }),
      new Choice{&app, std::string(id), tray}, [](gpointer p, GClosure*) { delete static_cast<Choice*>(p); },
      GConnectFlags(0));
}

// Maps each edit action to WebKit's command name; the return after the switch is reached only by a
// value outside the enumeration and falls back to Copy.
const char* editing_command(EditAction action) {
  switch (action) {
    case EditAction::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case EditAction::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case EditAction::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case EditAction::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case EditAction::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case EditAction::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
  }
  return WEBKIT_EDITING_COMMAND_COPY;
}

// No accelerator is added when the entry has none, when toolkit_accelerator cannot spell it for
// GTK, or when gtk_accelerator_parse leaves the key at 0.
void add_accelerator(GtkWidget* item, GtkAccelGroup* accels, std::string_view accelerator) {
  if (accelerator.empty()) return;
  auto spelled = toolkit_accelerator(accelerator);
  if (!spelled) return;
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(spelled->c_str(), &key, &mods);
  if (key != 0) gtk_widget_add_accelerator(item, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
}

GtkWidget* build_entry(App& app, const MenuEntry& e, GtkAccelGroup* accels, MainView& views) {
  std::string label(e.label);
  switch (e.kind) {
    case MenuEntry::Kind::Separator: return gtk_separator_menu_item_new();
    case MenuEntry::Kind::Edit: {
      GtkWidget* item = gtk_menu_item_new_with_mnemonic(label.c_str());
      // The command name is stored on the item because the handler's user data is the MainView,
      // not the action.
      g_object_set_data(G_OBJECT(item), "corvinhall-command", const_cast<char*>(editing_command(e.edit)));
      // A lock replaces the view, so the item asks for the one showing the page now.
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer v) {
                         auto* command =
                             static_cast<const char*>(g_object_get_data(G_OBJECT(self), "corvinhall-command"));
                         // With no view, before window "main" exists or after it closed, the item
                         // does nothing.
                         if (WebKitWebView* view = static_cast<MainView*>(v)->main_view())
                           webkit_web_view_execute_editing_command(view, command);
                       }),
                       &views);
      add_accelerator(item, accels, e.accelerator);
      return item;
    }
    case MenuEntry::Kind::Item: {
      GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
      connect_choice(item, app, e.id, false);
      add_accelerator(item, accels, e.accelerator);
      return item;
    }
  }
  // Reached only by a kind outside the enumeration.
  return gtk_separator_menu_item_new();
}

}  // namespace

// One accel group serves the window and every submenu, so shortcuts work while the menus are
// closed; the window holds its own reference, so the local one is dropped before returning.
GtkWidget* build_menu_bar(App& app, GtkWindow* window, MainView& views) {
  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accels);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& sub : app_menu()) {
    GtkWidget* top = gtk_menu_item_new_with_label(std::string(sub.label).c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), accels);
    for (const auto& e : sub.entries) gtk_menu_shell_append(GTK_MENU_SHELL(menu), build_entry(app, e, accels, views));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  g_object_unref(accels);
  return bar;
}

// The tray menu has plain items only, each routed to on_tray_menu; without the AppIndicator
// library nothing is built.
void build_tray(App& app) {
#ifdef CORVINHALL_HAVE_APPINDICATOR
  GtkWidget* menu = gtk_menu_new();
  for (const auto& t : tray_menu()) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(t.label).c_str());
    connect_choice(item, app, t.id, true);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // Without an icon of our own the indicator shows the tray host's default.
  AppIndicator* indicator =
      app_indicator_new(std::string(kTrayId).c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, std::string(kTrayTooltip).c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The indicator lives as long as the program; a desktop without a tray host simply shows none.
  (void)indicator;
#else
  (void)app;
#endif
}

}  // namespace corvinhall::gtkshell

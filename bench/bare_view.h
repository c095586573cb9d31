/* A bare web view in its own window, as the engine's floors show one: the program's acceleration policy
 * (never) and a script message handler with replies, named `handler`, answered by `on_message`. */

#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static inline WebKitWebView* bare_message_view(const char* handler, GCallback on_message) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler, NULL);
  char* signal = g_strconcat("script-message-with-reply-received::", handler, NULL);
  g_signal_connect(content, signal, on_message, NULL);
  g_free(signal);
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  return view;
}

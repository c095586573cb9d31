/* The floor of the start and memory benchmarks: the plainest WebKitGTK program, one window showing one
 * static card served from a custom scheme, with the program's own acceleration policy (never).
 *
 *   build/bench/static_webview [--automation]
 *
 * With --automation, WebKitWebDriver drives it the way it drives the real program. It prints "ready" on
 * its output once the page has loaded, so a benchmark can wait for it without a driver. A navigation to
 * static://page/fresh shows the page again as the program does after a lock: in a new view, with an engine
 * process of its own, laid over the old view until its load finishes, when the old view goes. */

#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Static</title></head>"
    "<body style=\"margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#F8F6F1\">"
    "<div data-testid=\"screen-static\" style=\"width:460px;padding:32px;border-radius:16px;background:#fff\">"
    "<div style=\"font:600 22px/28px system-ui\">Family vault</div>"
    "<label>Master password <input type=\"password\"></label><button>Unlock</button></div></body></html>";

static WebKitWebContext* context;
static WebKitSettings* settings;
static GtkOverlay* stage;
static gboolean automation;
static GtkWidget* window;

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, (gssize)strlen(kPage), NULL);
  webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(kPage), "text/html");
  g_object_unref(stream);
}

static WebKitWebView* give_view(WebKitAutomationSession* session, gpointer view) {
  (void)session;
  return WEBKIT_WEB_VIEW(view);
}

static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer view) {
  (void)context;
  g_signal_connect(session, "create-web-view", G_CALLBACK(give_view), view);
}

static void load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer unused) {
  (void)view;
  (void)unused;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("ready\n");
  fflush(stdout);
}

static void close_window(WebKitWebView* view, gpointer unused) {
  (void)view;
  (void)unused;
  gtk_widget_destroy(window);
}

static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer unused);

static WebKitWebView* make_view(void) {
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                                     "is-controlled-by-automation", automation, NULL));
  g_signal_connect(view, "load-changed", G_CALLBACK(load_changed), NULL);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), NULL);
  g_signal_connect(view, "close", G_CALLBACK(close_window), NULL);
  return view;
}

static void old_view_goes(WebKitWebView* view, WebKitLoadEvent event, gpointer old) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_data(view, old);
  gtk_widget_destroy(GTK_WIDGET(old));
}

static gboolean fresh_view(gpointer old) {
  WebKitWebView* view = make_view();
  const GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
  gtk_overlay_add_overlay(stage, GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_set_sensitive(GTK_WIDGET(old), FALSE);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  g_signal_connect_object(view, "load-changed", G_CALLBACK(old_view_goes), old, 0);
  webkit_web_view_load_uri(view, "static://page/");
  return G_SOURCE_REMOVE;
}

static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer unused) {
  (void)unused;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == NULL || strcmp(uri, "static://page/fresh") != 0) return FALSE;
  webkit_policy_decision_ignore(decision);
  g_idle_add(fresh_view, view);
  return TRUE;
}

int main(int argc, char** argv) {
  automation = argc > 1 && strcmp(argv[1], "--automation") == 0;
  gtk_init(&argc, &argv);

  context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "static", serve, NULL, NULL);
  settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  WebKitWebView* view = make_view();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), view);
  }

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Static");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  stage = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(stage), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(stage));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(view, "static://page/");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(settings);
  g_object_unref(context);
  return 0;
}

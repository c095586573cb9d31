/* The floor of a host call's round trip in a web view: the plainest WebKitGTK program, whose page posts
 * script messages that the main thread answers at once with a fixed reply of the bridge's form
 * ("200\napplication/json\n\"1.0.0\"", as the reply's error message). The page times batches of
 * messages (10 by default) as bench/webview_bench.py times the program's calls, after 20 unmeasured ones, and
 * the program prints the milliseconds per call of each batch, one JSON array, then ends. Needs a display.
 *
 *   build/bench/message_floor [calls] [batch]
 */

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include "bare_view.h"

static const char kPage[] =
    "<!doctype html><title>floor</title><script>"
    "const h = window.webkit.messageHandlers.floor;"
    "const call = () => h.postMessage('version\\n{}\\n{}').catch((e) => JSON.parse(e.message.split('\\n')[2]));"
    "(async () => {"
    "  for (let i = 0; i < 20; i++) await call();"
    "  const times = [];"
    "  for (let b = 0; b < CALLS / BATCH; b++) {"
    "    const t = performance.now();"
    "    for (let k = 0; k < BATCH; k++) await call();"
    "    times.push((performance.now() - t) / BATCH);"
    "  }"
    "  h.postMessage('done\\n' + JSON.stringify(times));"
    "})();</script>";

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer unused) {
  (void)manager;
  (void)unused;
  char* text = jsc_value_to_string(message);
  if (g_str_has_prefix(text, "done\n")) {
    printf("%s\n", text + 5);
    fflush(stdout);
    gtk_main_quit();
  } else {
    webkit_script_message_reply_return_error_message(reply, "200\napplication/json\n\"1.0.0\"");
  }
  g_free(text);
  return TRUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int calls = argc > 1 ? atoi(argv[1]) : 500;
  int batch = argc > 2 ? atoi(argv[2]) : 10;
  if (batch < 1) batch = 1;
  if (calls < batch) calls = batch;
  WebKitWebView* view = bare_message_view("floor", G_CALLBACK(on_message));
  char* page = g_strdup_printf("<script>const CALLS = %d, BATCH = %d;</script>%s", calls, batch, kPage);
  webkit_web_view_load_html(view, page, "http://127.0.0.1/");
  g_free(page);
  gtk_main();
  return 0;
}

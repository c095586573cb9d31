/* The engine's floor of a restore's byte route: the plainest WebKitGTK program (the program's acceleration
 * policy, never) moving a restore's bytes the way the bridge does, with no other work. Its page asks for the
 * backup file in pieces of 1 MiB as script messages whose reply is the piece in Base64 (made once, answered at
 * once), decodes each natively, and posts the payload (0.75 of the file, as Base64 lines carry it) in bodies of
 * 512 KiB to the program's own scheme, whose handler reads each body whole on a thread, as the program's
 * workers do, and answers `null`; three reads and three writes on their way at once, as the restore keeps
 * them. The program prints "start" as the timed part begins and then the milliseconds it took by the page's
 * clock, one line each, so that its caller can count the CPU-seconds of the engine's processes in between;
 * it ends once its standard input closes. Needs a display.
 *
 *   build/bench/byte_route_floor [MiB of backup file]
 */

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "bare_view.h"

#define PIECE (1024 * 1024)
#define BODY (512 * 1024)

static char* reply_text;

static const char kPage[] =
    "<!doctype html><title>floor</title><script>"
    "const h = window.webkit.messageHandlers.floor;"
    "const read = () => h.postMessage('import_read\\n{}\\n{}').then(() => null, (e) => {"
    "  const text = e.message; const at = text.indexOf('\\n', text.indexOf('\\n') + 1) + 1;"
    "  return Uint8Array.fromBase64(text.slice(at)); });"
    "const write = (bytes) => fetch('/w', {method: 'POST', body: bytes, cache: 'no-store',"
    "  headers: {'content-type': 'application/octet-stream'}}).then((r) => r.text());"
    "async function pool(count, width, job) {"
    "  let next = 0;"
    "  await Promise.all(Array.from({length: width}, async () => { while (next < count) await job(next++); }));"
    "}"
    "(async () => {"
    "  await read(); await write(new Uint8Array(BODY));"
    "  const writes = [];"
    "  let owed = 0;"
    "  await h.postMessage('start\\n').catch(() => null);"
    "  const t = performance.now();"
    "  await pool(PIECES, 3, async () => {"
    "    const piece = await read();"
    "    owed += piece.length * 3 / 4;"
    "    while (owed >= BODY) { owed -= BODY; writes.push(piece.slice(0, BODY)); }"
    "    while (writes.length >= 3) await Promise.all(writes.splice(0, 3).map(write));"
    "  });"
    "  await Promise.all(writes.splice(0).map(write));"
    "  h.postMessage('done\\n' + (performance.now() - t));"
    "})().catch((e) => h.postMessage('done\\nerror ' + e));</script>";

static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer unused) {
  (void)manager;
  (void)unused;
  char* text = jsc_value_to_string(message);
  if (g_str_has_prefix(text, "start\n")) {
    printf("start\n");
    fflush(stdout);
    webkit_script_message_reply_return_error_message(reply, "started");
  } else if (g_str_has_prefix(text, "done\n")) {
    printf("%s\n", text + 5);
    fflush(stdout);
    // The caller counts the engine's processes before they end with this one.
    while (getchar() != EOF) {}
    gtk_main_quit();
  } else {
    webkit_script_message_reply_return_error_message(reply, reply_text);
  }
  g_free(text);
  return TRUE;
}

static void answer(WebKitURISchemeRequest* request, const char* type, const char* text) {
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(text), (gssize)strlen(text), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)strlen(text));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static void read_body(GTask* task, gpointer source, gpointer data, GCancellable* cancellable) {
  (void)source;
  (void)cancellable;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(WEBKIT_URI_SCHEME_REQUEST(data));
  char* buffer = g_malloc(BODY + 1);
  gsize got = 0;
  if (body != NULL) g_input_stream_read_all(body, buffer, BODY + 1, &got, NULL, NULL);
  g_free(buffer);
  if (body != NULL) g_object_unref(body);
  g_task_return_boolean(task, TRUE);
}

static void body_read(GObject* source, GAsyncResult* result, gpointer data) {
  (void)source;
  (void)result;
  WebKitURISchemeRequest* request = data;
  answer(request, "application/json", "null");
  g_object_unref(request);
}

static void on_scheme(WebKitURISchemeRequest* request, gpointer page) {
  if (strcmp(webkit_uri_scheme_request_get_path(request), "/w") == 0) {
    GTask* task = g_task_new(NULL, NULL, body_read, g_object_ref(request));
    g_task_set_task_data(task, g_object_ref(request), g_object_unref);
    g_task_run_in_thread(task, read_body);
    g_object_unref(task);
  } else {
    answer(request, "text/html", page);
  }
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  int pieces = argc > 1 ? atoi(argv[1]) : 133;
  if (pieces < 1) pieces = 1;
  guchar* bytes = g_malloc(PIECE);
  for (int i = 0; i < PIECE; i++) bytes[i] = (guchar)(i * 7);
  char* base64 = g_base64_encode(bytes, PIECE);
  reply_text = g_strconcat("200\napplication/octet-stream\n", base64, NULL);
  g_free(base64);
  g_free(bytes);

  WebKitWebContext* context = webkit_web_context_get_default();
  char* page = g_strdup_printf("<script>const PIECES = %d, BODY = %d;</script>%s", pieces, BODY, kPage);
  webkit_web_context_register_uri_scheme(context, "floor", on_scheme, page, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
  WebKitWebView* view = bare_message_view("floor", G_CALLBACK(on_message));
  webkit_web_view_load_uri(view, "floor://app/");
  gtk_main();
  g_free(page);
  g_free(reply_text);
  return 0;
}

/*
 * Calls JavaScript functions in a web view's page asynchronously, with named arguments taken from
 * a GVariant dictionary. deliver_to_page and dispatch_window_event build that dictionary and go
 * through call_page_function, which passes a heap copy of the optional done callback as the async
 * user data; on_called takes it back, discards the result or error, and runs it once.
 */
#include "shell/gtk/page_call.h"

#include <memory>

#include "shell/gtk/bridge_script.h"
#include "shell/gtk/glib_ref.h"

namespace corvinhall::gtkshell {
namespace {

void on_called(GObject* view, GAsyncResult* result, gpointer data) {
  // Taking ownership here frees the copy made in call_page_function once it has run.
  std::unique_ptr<PageCallDone> done(static_cast<PageCallDone*>(data));
  GError* error = nullptr;
  // The value (or the error of a page that went) is of no use: only that the call is over.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  g_clear_error(&error);
  (*done)();
}

}  // namespace

void call_page_function(WebKitWebView* view, std::string_view body, GVariant* args, PageCallDone done) {
  // The engine copies the arguments and never takes them over.
  VariantRef held = sink_variant(args);
  GAsyncReadyCallback callback = nullptr;
  gpointer data = nullptr;
  // Without done no callback is registered, so no heap copy exists to be freed.
  if (done) {
    callback = on_called;
    data = new PageCallDone(std::move(done));
  }
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()), held.get(),
                                                 nullptr, nullptr, nullptr, callback, data);
}

void deliver_to_page(WebKitWebView* view, const char* kind, const std::string& target, const std::string& payload_json,
                     PageCallDone done) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "kind", g_variant_new_string(kind));
  g_variant_builder_add(&args, "{sv}", "target", g_variant_new_string(target.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  call_page_function(view, kDeliverCall, g_variant_builder_end(&args), std::move(done));
}

void dispatch_window_event(WebKitWebView* view, const char* name) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name));
  // The event name travels as the argument `name`, not as part of the script text.
  call_page_function(view, "window.dispatchEvent(new Event(name));", g_variant_builder_end(&args));
}

}  // namespace corvinhall::gtkshell

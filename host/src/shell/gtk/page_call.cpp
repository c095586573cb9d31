#include "shell/gtk/page_call.h"

#include "shell/gtk/bridge_script.h"
#include "shell/gtk/glib_ref.h"

namespace corvinhall::gtkshell {

void call_page_function(WebKitWebView* view, std::string_view body, GVariant* args) {
  // The engine copies the arguments and never takes them over.
  VariantRef held = sink_variant(args);
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()), held.get(),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

void deliver_to_page(WebKitWebView* view, const char* kind, const std::string& target,
                     const std::string& payload_json) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "kind", g_variant_new_string(kind));
  g_variant_builder_add(&args, "{sv}", "target", g_variant_new_string(target.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  call_page_function(view, kDeliverCall, g_variant_builder_end(&args));
}

void dispatch_window_event(WebKitWebView* view, const char* name) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name));
  call_page_function(view, "window.dispatchEvent(new Event(name));", g_variant_builder_end(&args));
}

}  // namespace corvinhall::gtkshell

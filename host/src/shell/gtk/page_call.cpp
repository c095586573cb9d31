#include "shell/gtk/page_call.h"

#include "shell/gtk/glib_ref.h"

namespace corvinhall::gtkshell {

void call_page_function(WebKitWebView* view, std::string_view body, GVariant* args) {
  // The engine copies the arguments and never takes them over.
  VariantRef held = sink_variant(args);
  webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()), held.get(),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace corvinhall::gtkshell

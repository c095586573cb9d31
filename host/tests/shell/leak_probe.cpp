// Shows that the leak check of the shell's tests catches a leak in the
// program's own code, whoever allocated what is left behind: by default it
// hands the page a new dictionary that nothing ever releases; with "engine-text"
// it takes a text out of a script value, which the engine allocates, and never
// releases it. Each test passes when the leak check names this file.

#include <gtk/gtk.h>

#include <cstring>

#include "shell/page_view.h"

namespace {

[[gnu::noinline]] void leave_arguments_behind(WebKitWebView* view) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string("left behind"));
  webkit_web_view_call_async_javascript_function(view, "window.got = text;", -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

[[gnu::noinline]] gsize leave_engine_text_behind(JSCValue* value) {
  return g_bytes_get_size(jsc_value_to_string_as_bytes(value));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(nullptr, nullptr);
  if (argc > 1 && std::strcmp(argv[1], "engine-text") == 0) {
    JSCContext* context = jsc_context_new();
    gsize total = 0;
    // Several times: a stale copy of the last pointer may still lie on a stack.
    for (int i = 0; i < 20; ++i) {
      JSCValue* text = jsc_value_new_string(context, "left behind");
      total += leave_engine_text_behind(text);
      g_object_unref(text);
    }
    g_object_unref(context);
    return total == 20 * std::strlen("left behind") ? 0 : 3;
  }
  corvinhall::gtkshell::testing::PageView page("<script>window.got = null;</script>");
  if (!page.loaded()) return 2;
  for (int i = 0; i < 20; ++i) leave_arguments_behind(page.view());
  return page.evaluate("window.got") == std::optional<std::string>("\"left behind\"") ? 0 : 3;
}

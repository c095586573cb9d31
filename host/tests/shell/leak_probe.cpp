// Shows that the leak check of the shell's tests catches a leak in the
// program's own code: it hands the page a new dictionary that nothing ever
// releases. Its test passes when the leak check names this file.

#include <gtk/gtk.h>

#include "shell/page_view.h"

namespace {

[[gnu::noinline]] void leave_arguments_behind(WebKitWebView* view) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string("left behind"));
  webkit_web_view_call_async_javascript_function(view, "window.got = text;", -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

int main() {
  gtk_init(nullptr, nullptr);
  corvinhall::gtkshell::testing::PageView page("<script>window.got = null;</script>");
  if (!page.loaded()) return 2;
  // Several times: a stale copy of the last pointer may still lie on a stack.
  for (int i = 0; i < 20; ++i) leave_arguments_behind(page.view());
  return page.evaluate("window.got") == std::optional<std::string>("\"left behind\"") ? 0 : 3;
}

#pragma once
// Running a function of the page from the host (main thread).

#include <webkit2/webkit2.h>

#include <string_view>

namespace corvinhall::gtkshell {

// Runs `body` in the page of `view` with the members of `args`, a new
// dictionary ("a{sv}"), as its named arguments; nothing waits for its result.
// Takes over `args`.
void call_page_function(WebKitWebView* view, std::string_view body, GVariant* args);

}  // namespace corvinhall::gtkshell

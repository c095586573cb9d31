#pragma once
// Running a function of the page from the host (main thread).

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace corvinhall::gtkshell {

// Runs `body` in the page of `view` with the members of `args`, a new
// dictionary ("a{sv}"), as its named arguments; nothing waits for its result.
// Takes over `args`.
void call_page_function(WebKitWebView* view, std::string_view body, GVariant* args);

// Hands the page of `view` an event ("event", its name) or a channel message
// ("channel", the channel id) with its payload as JSON text.
void deliver_to_page(WebKitWebView* view, const char* kind, const std::string& target, const std::string& payload_json);

// Fires a plain event of this name (beforeprint, afterprint) at the page's window.
void dispatch_window_event(WebKitWebView* view, const char* name);

}  // namespace corvinhall::gtkshell

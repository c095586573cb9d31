#pragma once
// Running a function of the page from the host (main thread).

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace corvinhall::gtkshell {

// Runs once, on the main thread, when the page has run the function or the
// engine gave it up (the page went, the function threw).
using PageCallDone = std::function<void()>;

// Runs `body` in the page of `view` with the members of `args`, a new
// dictionary ("a{sv}"), as its named arguments; nothing waits for its result
// but `done`, when given. Takes over `args`.
void call_page_function(WebKitWebView* view, std::string_view body, GVariant* args, PageCallDone done = {});

// Hands the page of `view` an event ("event", its name) or a channel message
// ("channel", the channel id) with its payload as JSON text.
void deliver_to_page(WebKitWebView* view, const char* kind, const std::string& target, const std::string& payload_json,
                     PageCallDone done = {});

// Fires a plain event of this name (beforeprint, afterprint) at the page's window.
void dispatch_window_event(WebKitWebView* view, const char* name);

}  // namespace corvinhall::gtkshell

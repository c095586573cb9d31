#pragma once
// Files dropped on window "main" from another program become a backup pick
// for the host instead of a page navigation. Main thread only.

#include <webkit2/webkit2.h>

namespace corvinhall {
struct App;
}

namespace corvinhall::gtkshell {

void take_file_drops(App& app, WebKitWebView* view);

}  // namespace corvinhall::gtkshell

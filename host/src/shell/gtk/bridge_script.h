#pragma once

#include <string>
#include <string_view>

namespace corvinhall::gtkshell {

// The function the host calls with (kind, target, payload) to hand the page an
// event ("event", its name) or a channel message ("channel", the channel id);
// the payload is JSON text passed as an argument.
inline constexpr std::string_view kDeliverCall =
    "const deliver = window.__CORVINHALL_DELIVER__;"
    "if (typeof deliver === 'function') deliver(kind, target, payload);";

// The user script that defines window.__CORVINHALL__ before any page script
// runs. `key` is the per-run key (hex digits only).
std::string bridge_script(std::string_view key);

}  // namespace corvinhall::gtkshell

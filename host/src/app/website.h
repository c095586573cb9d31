#pragma once
// Printing the page and opening a saved web address in the default browser.

#include <string>
#include <string_view>

#include "core/dispatcher.h"

namespace corvinhall {

inline constexpr std::string_view kRefusedWebAddress = "Only web addresses (http or https) can be opened.";

// True for an http or https address without white space or control
// characters whose host holds only ASCII letters, digits, "-", "." and "]".
bool is_openable_web_url(std::string_view text);

// The address with Unicode white space removed from both ends.
std::string trim_unicode_space(std::string_view text);

// Installs `print_page` and `open_saved_website`.
void register_website_commands(CommandRegistry& registry);

}  // namespace corvinhall

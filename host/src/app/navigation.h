#pragma once
// Which addresses window "main" may navigate to: only the origins under which
// the shell serves the embedded page.

#include <optional>
#include <string>
#include <string_view>

namespace corvinhall {

// The parts of an address that decide its origin, normalised as a URL parser
// does: scheme in lower case; for http and https the host in lower case and
// the scheme's default port removed.
struct UrlOrigin {
  std::string scheme;
  std::string host;  // empty when the address has no host
  std::optional<int> port;
};

// Parses an absolute address; nothing when it has no valid scheme or port.
std::optional<UrlOrigin> parse_url_origin(std::string_view url);

// The navigation filter: exactly the origins the shell serves the page under,
// the asset scheme on "localhost" with any port.
bool is_app_origin(const UrlOrigin& target);

// The same for an address as text; an address that does not parse is refused.
bool is_app_origin(std::string_view url);

}  // namespace corvinhall

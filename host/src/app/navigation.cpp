/*
 * Splits an absolute address into the scheme, host and port that decide its origin, and uses that
 * split to decide whether a navigation stays on the shell's own asset origin. parse_url_origin
 * normalises as it goes, so is_app_origin only compares plain strings. The text overload parses
 * first and refuses anything that does not parse.
 */
#include "app/navigation.h"

#include "generated/app_config.h"
#include "support/text.h"

namespace corvinhall {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<UrlOrigin> parse_url_origin(std::string_view url) {
  auto colon = url.find(':');
  // A scheme needs at least one character before the colon and must start with a letter, so ":foo"
  // and "1x:foo" are refused.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return std::nullopt;
  for (char c : url.substr(0, colon))
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;

  UrlOrigin out;
  out.scheme = ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // An address such as "mailto:x" still yields an origin, with the scheme and an empty host.
  if (rest.substr(0, 2) != "//") return out;  // no authority: no host
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority, port;
  // A bracketed IPv6 host keeps its brackets and inner colons; only a colon right after "]" starts
  // a port.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (!port.empty()) {
    // Five digits at most keeps the value within int before the range check: "99999" reaches 99999
    // and is refused as above 65535.
    if (port.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : port) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 65535) return std::nullopt;
    out.port = value;
  }

  bool web = out.scheme == "http" || out.scheme == "https";
  out.host = web ? ascii_lower(host) : std::string(host);
  if (web && out.port && *out.port == (out.scheme == "http" ? 80 : 443)) out.port.reset();
  return out;
}

bool is_app_origin(const UrlOrigin& target) {
  // This shell serves the page only on its own scheme. Over http or https a
  // "<scheme>.localhost" host would reach whatever listens on this computer,
  // and that page would be taken for ours.
  return target.scheme == config::kAssetScheme && target.host == "localhost";
}

bool is_app_origin(std::string_view url) {
  auto origin = parse_url_origin(url);
  return origin && is_app_origin(*origin);
}

}  // namespace corvinhall

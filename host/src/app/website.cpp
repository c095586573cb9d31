/*
 * Implements the print and open-website commands. Before opening, trim_unicode_space strips
 * Unicode white space from both ends of the address. is_openable_web_url then checks the trimmed
 * text code point by code point, followed by its scheme and host. The command opens that same
 * trimmed text, so the address checked and the address opened are identical. decode_at reads UTF-8
 * so that multi-byte spaces and controls are recognised.
 */
#include "app/website.h"

#include <cstdint>
#include <vector>

#include "support/text.h"

namespace corvinhall {
namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes it takes in the text
};

// Decodes one UTF-8 sequence; an ill-formed byte reads as U+FFFD of length 1.
CodePoint decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  // F0 to F4 announce three continuation bytes, E0 to EF two and C2 to DF one; non-ASCII bytes
  // below C2 read as ill-formed.
  int extra = b >= 0xF0 && b < 0xF5 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
  // A sequence cut off by the end of the text reads as U+FFFD of length 1.
  if (extra < 0 || i + extra >= s.size()) return {0xFFFD, 1};
  // 0x3F >> extra keeps the lead byte's payload bits: with one extra byte the mask is 0x1F,
  // keeping five bits.
  char32_t v = b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
    v = (v << 6) | (c & 0x3F);
  }
  return {v, static_cast<std::size_t>(extra) + 1};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// C0 controls, DEL and C1 controls.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ']';
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = 0, end = 0;
  bool seen = false;
  for (std::size_t i = 0; i < text.size();) {
    auto cp = decode_at(text, i);
    if (!is_white_space(cp.value)) {
      // begin marks the first code point that is not space and end lies just past the last, so
      // inner spaces are kept; U+FFFD from bad bytes counts as content.
      if (!seen) begin = i;
      seen = true;
      end = i + cp.length;
    }
    i += cp.length;
  }
  return seen ? std::string(text.substr(begin, end - begin)) : std::string();
}

bool is_openable_web_url(std::string_view text) {
  std::string trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return false;
  for (std::size_t i = 0; i < trimmed.size();) {
    auto cp = decode_at(trimmed, i);
    if (is_white_space(cp.value) || is_control(cp.value)) return false;
    i += cp.length;
  }
  // A browser reads a backslash as a slash: the host it would open is not the one checked here.
  if (trimmed.find('\\') != std::string::npos) return false;
  std::string lower = ascii_lower(trimmed);
  std::string_view rest(trimmed);
  // The scheme is matched on a lower-cased copy, while rest slices the original text, whose byte
  // positions are the same.
  if (lower.rfind("https://", 0) == 0) rest.remove_prefix(8);
  else if (lower.rfind("http://", 0) == 0) rest.remove_prefix(7);
  else return false;

  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority.substr(0, authority.find(':'));
  if (host.empty()) return false;
  for (char c : host)
    if (!is_host_char(c)) return false;
  return true;
}

void register_website_commands(CommandRegistry& registry) {
  registry.set("print_page", [](App& app, const CommandCall& call) {
    Args args(call);
    if (auto w = args.window(); !w) return to_reply(std::move(w));
    // The print runs on the main thread; its outcome is not waited for.
    return to_reply(app.platform.window.print());
  });
  registry.set("open_saved_website", [](App& app, const CommandCall& call) {
    Args args(call);
    auto url = args.text("url");
    if (!url) return to_reply(std::move(url));
    if (!is_openable_web_url(*url)) return Reply::error(Json(std::string(kRefusedWebAddress)));
    // The trimmed text is opened, which is the same text whose host was checked.
    return to_reply(app.platform.opener.open_uri(trim_unicode_space(*url)));
  });
}

}  // namespace corvinhall

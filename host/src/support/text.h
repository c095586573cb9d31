#pragma once

#include <string>
#include <string_view>

namespace corvinhall {

// The UTF-8 sequence that starts at s[i]: its length (1 to 4) when it is
// well formed (RFC 3629: no overlong forms, surrogates or values past
// U+10FFFF); otherwise the length of its maximal ill-formed subpart (at least 1).
struct Utf8Step {
  std::size_t length;
  bool valid;
};
Utf8Step utf8_step(std::string_view s, std::size_t i);

// True when `s` is well-formed UTF-8 throughout.
bool is_utf8(std::string_view s);

// Copies valid UTF-8 unchanged and replaces each maximal ill-formed subpart
// with U+FFFD, as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

// Folds ASCII letters to lower case; other bytes are kept.
std::string ascii_lower(std::string_view s);

}  // namespace corvinhall

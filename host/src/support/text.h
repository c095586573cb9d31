#pragma once

#include <string>
#include <string_view>

namespace corvinhall {

// Copies valid UTF-8 unchanged and replaces each maximal ill-formed subpart
// with U+FFFD, as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

// Folds ASCII letters to lower case; other bytes are kept.
std::string ascii_lower(std::string_view s);

}  // namespace corvinhall

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvinhall {

// Copies valid UTF-8 unchanged and replaces each maximal ill-formed subpart
// with U+FFFD, as the Unicode standard recommends.
std::string utf8_lossy(std::string_view bytes);

// Folds ASCII letters to lower case; other bytes are kept.
std::string ascii_lower(std::string_view s);

// The value of `s` when it is plain decimal digits (no sign, blank or prefix) that fit in 64 bits.
std::optional<std::uint64_t> plain_decimal(std::string_view s);

}  // namespace corvinhall

#pragma once
// UTF-8 validation over text held elsewhere (a mapped file, an engine's
// column), without copying it.

#include <cstddef>
#include <string_view>

namespace corvinhall {

// Length of the valid sequence that starts at s[i] (s[i] >= 0x80), or the
// negated length of the maximal ill-formed subpart there, which a lossy
// decoder replaces by one U+FFFD.
std::ptrdiff_t utf8_sequence_at(std::string_view s, std::size_t i);

// Whether all of `s` is well-formed UTF-8. Runs of ASCII are checked eight bytes at a time.
bool utf8_valid(std::string_view s);

}  // namespace corvinhall

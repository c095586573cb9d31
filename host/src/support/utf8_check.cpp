/*
 * Checks UTF-8 against the well-formed byte sequences of the Unicode standard. utf8_sequence_at
 * classifies one lead byte and walks its continuation bytes. utf8_valid skips ASCII eight bytes at
 * a time and calls it for every other byte.
 */
#include "support/utf8_check.h"

#include <cstdint>
#include <cstring>

namespace corvinhall {

std::ptrdiff_t utf8_sequence_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  std::size_t need = 0;
  // The narrower second-byte ranges set below reject overlong forms (E0, F0), surrogates (ED) and
  // code points past U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5 and above, and stray continuation bytes are ill-formed alone: a subpart one byte
    // long.
    return -1;
  }
  std::size_t j = i + 1;
  std::size_t got = 0;
  while (got < need && j < s.size()) {
    unsigned char b = byte(j);
    bool ok = got == 0 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) break;
    ++j;
    ++got;
  }
  auto length = static_cast<std::ptrdiff_t>(j - i);
  return got == need ? length : -length;
}

bool utf8_valid(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // The mask picks the high bit of each of the eight bytes, so zero means all eight are ASCII.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::ptrdiff_t length = utf8_sequence_at(s, i);
    if (length < 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

}  // namespace corvinhall

/*
 * Small text helpers. utf8_lossy leans on utf8_sequence_at to measure each non-ASCII run,
 * ascii_lower folds only A to Z, and plain_decimal is a strict unsigned parser.
 */
#include "support/text.h"

#include <charconv>

#include "support/utf8_check.h"

namespace corvinhall {

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out += s[i++];
      continue;
    }
    std::ptrdiff_t length = utf8_sequence_at(s, i);
    if (length > 0) out.append(s.substr(i, static_cast<std::size_t>(length)));
    else out += kReplacement;  // the maximal subpart is replaced once
    // A negative length is the size of the ill-formed part. A lone 0xFF advances by one, and a
    // three-byte lead with one good continuation followed by ASCII advances by two; each makes one
    // replacement.
    i += static_cast<std::size_t>(length > 0 ? length : -length);
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::uint64_t> plain_decimal(std::string_view s) {
  // from_chars takes no sign, blank or prefix, and refuses what does not fit.
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // end must reach the last byte, so "12x" is refused rather than read as 12.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace corvinhall

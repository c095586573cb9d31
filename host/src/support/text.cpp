#include "support/text.h"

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
  if (s.empty() || s.size() > 12) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace corvinhall

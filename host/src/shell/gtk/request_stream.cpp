#include "shell/gtk/request_stream.h"

#include <algorithm>
#include <cstring>

#include "support/secure.h"

namespace corvinhall::gtkshell {

std::size_t announced_length(const std::map<std::string, std::string>& headers) {
  auto it = headers.find(kLengthHeader);
  if (it == headers.end() || it->second.empty() || it->second.size() > 12) return 0;
  std::size_t n = 0;
  for (char c : it->second) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

std::optional<Bytes> read_stream(GInputStream* stream, std::size_t expected, std::size_t limit) {
  // One byte past the expected length shows whether the body ends there.
  Bytes out(std::min(expected, limit) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled > limit) break;
    if (filled == out.size()) {
      Bytes grown(std::min(std::max<std::size_t>(out.size() * 2, 64 * 1024), limit + 1));
      std::memcpy(grown.data(), out.data(), filled);
      secure_wipe(out);
      out = std::move(grown);
    }
    GError* error = nullptr;
    gssize n = g_input_stream_read(stream, out.data() + filled, out.size() - filled, nullptr, &error);
    if (n < 0) {
      g_clear_error(&error);
      break;
    }
    if (n == 0) {
      out.resize(filled);  // shrinks in place
      return out;
    }
    filled += static_cast<std::size_t>(n);
  }
  secure_wipe(out);
  return std::nullopt;
}

}  // namespace corvinhall::gtkshell

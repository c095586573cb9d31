#include "shell/gtk/request_stream.h"

#include <algorithm>
#include <cstring>

#include "support/secure.h"
#include "support/text.h"

namespace corvinhall::gtkshell {

std::size_t announced_length(const std::map<std::string, std::string>& headers) {
  auto it = headers.find(kLengthHeader);
  return it == headers.end() ? 0 : static_cast<std::size_t>(plain_decimal(it->second).value_or(0));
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

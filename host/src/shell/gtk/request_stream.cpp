#include "shell/gtk/request_stream.h"

#include <algorithm>
#include <limits>

#include "support/arriving_body.h"
#include "support/text.h"

namespace corvinhall::gtkshell {

std::size_t announced_length(const std::map<std::string, std::string>& headers) {
  auto it = headers.find(kLengthHeader);
  return it == headers.end() ? 0 : static_cast<std::size_t>(plain_decimal(it->second).value_or(0));
}

std::optional<Bytes> read_stream(GInputStream* stream, std::size_t expected, std::size_t limit) {
  // One byte past the expected length shows whether the body ends there; one past the limit, that it is too long.
  const std::size_t most = std::numeric_limits<std::size_t>::max() - 1;
  ArrivingBody body(std::min(expected, most) + 1, std::min(limit, most) + 1);
  for (;;) {
    auto room = body.room();
    if (room.empty()) return std::nullopt;
    GError* error = nullptr;
    gssize n = g_input_stream_read(stream, room.data(), room.size(), nullptr, &error);
    if (n < 0) {
      g_clear_error(&error);
      return std::nullopt;
    }
    if (n == 0) return body.take();
    body.arrived(static_cast<std::size_t>(n));
  }
}

}  // namespace corvinhall::gtkshell

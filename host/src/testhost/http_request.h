#pragma once
// The test host's HTTP/1.1 request reading: one request per connection, a
// head of at most 64 KiB and a body of Content-Length bytes.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/encoding.h"

namespace corvinhall::testhost {

inline constexpr std::size_t kMaxHead = 64 * 1024;
inline constexpr std::size_t kMaxBody = 256u * 1024 * 1024;

struct HttpRequest {
  std::string method, target;
  std::map<std::string, std::string> headers;  // names in lower case
  Bytes body;
};

enum class ReadOutcome {
  Ok,
  Closed,      // the peer went away or sent a head without an end
  BadRequest,  // answered 400: a head or length that cannot be read
  TooLarge,    // answered 413
};

// A decimal length: digits only, no sign or blanks, and no larger than `max`.
std::optional<std::size_t> parse_length(std::string_view text, std::size_t max);

// Reads one request from the connected socket `fd`.
ReadOutcome read_request(int fd, HttpRequest& req);

}  // namespace corvinhall::testhost

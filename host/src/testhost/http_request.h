#pragma once
// The test host's HTTP/1.1 request reading: requests one after another on a
// kept-alive connection, each with a head of at most 64 KiB and a body of
// Content-Length bytes.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/encoding.h"

namespace corvinhall::testhost {

inline constexpr std::size_t kMaxHead = 64 * 1024;
inline constexpr std::size_t kMaxBody = 256u * 1024 * 1024;

struct HttpRequest {
  std::string method, target, version;
  std::map<std::string, std::string> headers;  // names in lower case
  Bytes body;
};

enum class ReadOutcome {
  Ok,
  Closed,      // the peer went away or sent a head without an end
  BadRequest,  // answered 400: a head or length that cannot be read
  TooLarge,    // answered 413
  Refused,     // answered 403: a body its head does not admit, skipped unread
};

// Whether a request's body may be read, asked once its head is read and before
// anything is kept for the body.
using BodyAdmission = std::function<bool(const HttpRequest&)>;

// A decimal length: digits only, no sign or blanks, and no larger than `max`.
std::optional<std::size_t> parse_length(std::string_view text, std::size_t max);

// Whether the connection may carry another request after this one: HTTP/1.1
// unless the client asked to close, HTTP/1.0 only when it asked to keep it.
bool keeps_alive(const HttpRequest& req);

// Reads the requests of one connected socket in turn. Heads are read through a
// buffer, so a request costs a few reads rather than one per line; bytes read
// past a head are the start of its body or of the next request.
class RequestReader {
 public:
  // Every body is read when `admits` is empty.
  explicit RequestReader(int fd, BodyAdmission admits = {});
  // After any outcome but Ok and Refused the connection cannot be read on.
  ReadOutcome next(HttpRequest& req);

 private:
  // What is buffered first, then what the socket brings; 0 or less when it closed.
  ssize_t read_some(std::span<std::uint8_t> into);

  int fd_;
  BodyAdmission admits_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace corvinhall::testhost

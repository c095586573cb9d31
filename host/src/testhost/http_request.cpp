#include "testhost/http_request.h"

#include <sys/socket.h>

#include <cctype>
#include <charconv>

#include "support/socket_io.h"

namespace corvinhall::testhost {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::size_t> parse_length(std::string_view text, std::size_t max) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

ReadOutcome read_request(int fd, HttpRequest& req) {
  std::string head;
  char buffer[4096];
  std::size_t end = std::string::npos;
  // Reads ahead by peeking, so no byte of the body is taken with the head.
  while (end == std::string::npos) {
    if (head.size() >= kMaxHead) return ReadOutcome::BadRequest;
    ssize_t n = receive_some(fd, buffer, sizeof buffer, MSG_PEEK);
    if (n <= 0) return ReadOutcome::Closed;
    std::string_view seen(buffer, static_cast<std::size_t>(n));
    std::size_t from = head.size() >= 3 ? head.size() - 3 : 0;
    std::string joined = head.substr(from) + std::string(seen);
    std::size_t at = joined.find("\r\n\r\n");
    std::size_t take = at == std::string::npos ? seen.size() : at + 4 - (head.size() - from);
    ssize_t got = receive_some(fd, buffer, take);
    if (got != static_cast<ssize_t>(take)) return ReadOutcome::Closed;
    head.append(buffer, take);
    if (at != std::string::npos) end = head.size();
  }

  std::string_view rest(head);
  auto next_line = [&rest]() {
    std::size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 2);
    return line;
  };
  std::string_view first = next_line();
  std::size_t sp1 = first.find(' ');
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return ReadOutcome::BadRequest;
  req.method = std::string(first.substr(0, sp1));
  req.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
  for (std::string_view line = next_line(); !line.empty(); line = next_line()) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return ReadOutcome::BadRequest;
    std::string name(line.substr(0, colon));
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    req.headers[name] = std::string(trim(line.substr(colon + 1)));
  }

  std::size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    // Anything but plain digits is refused; a huge number is too large.
    auto parsed = parse_length(it->second, SIZE_MAX);
    if (!parsed) return ReadOutcome::BadRequest;
    if (*parsed > kMaxBody) return ReadOutcome::TooLarge;
    length = *parsed;
  }
  req.body.resize(length);
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = receive_some(fd, req.body.data() + got, length - got);
    if (n <= 0) return ReadOutcome::Closed;
    got += static_cast<std::size_t>(n);
  }
  return ReadOutcome::Ok;
}

}  // namespace corvinhall::testhost

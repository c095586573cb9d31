#include "testhost/http_request.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "support/arriving_body.h"
#include "support/socket_io.h"

namespace corvinhall::testhost {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
// Room for a whole head and the start of what follows it.
constexpr std::size_t kReadBuffer = 2 * kMaxHead;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

ssize_t receive(int fd, char* into, std::size_t size) { return receive_some(fd, into, size); }

// Parses a head, without the blank line that ends it, into `req`.
ReadOutcome parse_head(std::string_view rest, HttpRequest& req) {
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
  req.version = std::string(first.substr(sp2 + 1));
  bool has_length = false;
  while (!rest.empty()) {
    std::string_view line = next_line();
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return ReadOutcome::BadRequest;
    std::string name = lower(line.substr(0, colon));
    // On a kept-alive connection a body of unknown or doubtful length would be
    // read as the next request, so such a head is refused.
    if (name == "transfer-encoding") return ReadOutcome::BadRequest;
    if (name == "content-length") {
      if (has_length) return ReadOutcome::BadRequest;
      has_length = true;
    }
    req.headers[name] = std::string(trim(line.substr(colon + 1)));
  }
  return ReadOutcome::Ok;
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

bool keeps_alive(const HttpRequest& req) {
  auto it = req.headers.find("connection");
  std::string connection = it == req.headers.end() ? std::string() : lower(it->second);
  if (req.version == "HTTP/1.1") return connection != "close";
  return connection == "keep-alive";
}

RequestReader::RequestReader(int fd, BodyAdmission admits)
    : fd_(fd), admits_(std::move(admits)), buffer_(kReadBuffer) {}

ssize_t RequestReader::read_some(std::span<std::uint8_t> into) {
  if (begin_ == end_) return receive(fd_, reinterpret_cast<char*>(into.data()), into.size());
  std::size_t n = std::min(into.size(), end_ - begin_);
  std::memcpy(into.data(), buffer_.data() + begin_, n);
  begin_ += n;
  if (begin_ == end_) begin_ = end_ = 0;
  return static_cast<ssize_t>(n);
}

ReadOutcome RequestReader::next(HttpRequest& req) {
  // Finds the end of the head in what is buffered, reading more as needed.
  std::size_t scanned = 0;  // bytes after begin_ already searched
  std::size_t head_end = 0;
  for (;;) {
    std::string_view held(buffer_.data() + begin_, end_ - begin_);
    std::size_t from = scanned >= kHeadEnd.size() ? scanned - (kHeadEnd.size() - 1) : 0;
    if (std::size_t at = held.find(kHeadEnd, from); at != std::string_view::npos) {
      head_end = at + kHeadEnd.size();
      break;
    }
    scanned = held.size();
    if (held.size() >= kMaxHead) return ReadOutcome::BadRequest;
    if (end_ == buffer_.size()) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, held.size());
      end_ -= begin_;
      begin_ = 0;
    }
    ssize_t n = receive(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n <= 0) return ReadOutcome::Closed;
    end_ += static_cast<std::size_t>(n);
  }
  if (head_end > kMaxHead) return ReadOutcome::BadRequest;
  std::string_view head(buffer_.data() + begin_, head_end - kHeadEnd.size());
  if (auto parsed = parse_head(head, req); parsed != ReadOutcome::Ok) return parsed;
  begin_ += head_end;

  std::size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    // Anything but plain digits is refused; a huge number is too large.
    auto parsed = parse_length(it->second, SIZE_MAX);
    if (!parsed) return ReadOutcome::BadRequest;
    if (*parsed > kMaxBody) return ReadOutcome::TooLarge;
    length = *parsed;
  }
  if (length > 0 && admits_ && !admits_(req)) {
    // Skipped through a small buffer, so a body refused costs nothing however long it claims to be.
    std::uint8_t sink[16384];
    for (std::size_t skipped = 0; skipped < length;) {
      ssize_t n = read_some(std::span(sink, std::min(sizeof sink, length - skipped)));
      if (n <= 0) return ReadOutcome::Closed;
      skipped += static_cast<std::size_t>(n);
    }
    return ReadOutcome::Refused;
  }
  // Room is made as the bytes arrive, not for what the length claims.
  ArrivingBody body(length, length);
  while (body.size() < length) {
    ssize_t n = read_some(body.room());
    if (n <= 0) return ReadOutcome::Closed;
    body.arrived(static_cast<std::size_t>(n));
  }
  req.body = body.take();
  return ReadOutcome::Ok;
}

}  // namespace corvinhall::testhost

#pragma once
// A TCP listener on every IPv4 address and a port the system picks, for a
// single peer: once that peer is accepted the listener closes, so a second
// one is refused by the system. Shared by the link and the receive session.

#include <cstdint>
#include <optional>

#include "support/files.h"
#include "support/result.h"

namespace corvinhall {

class OnePeerListener {
 public:
  // The step that failed ("socket", "listen", "local port", "accept", ...) and its errno.
  struct Error {
    const char* step;
    int code;
  };

  // Listening and non-blocking.
  static Result<OnePeerListener, Error> open();

  std::uint16_t port() const { return port_; }

  // Waits up to `wait_ms` for the peer. Nothing when none came in time (or a
  // peer gave up between the wait and the accept); the peer, in blocking mode
  // with Nagle's delay off, once it came; the listener is closed then.
  Result<std::optional<UniqueFd>, Error> accept_for(int wait_ms);

 private:
  OnePeerListener(UniqueFd fd, std::uint16_t port) : fd_(std::move(fd)), port_(port) {}
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// A second handle on a connected socket, closed on exec; the link and the
// receive session write through it while their own thread reads.
Result<UniqueFd, OnePeerListener::Error> duplicate_socket(int fd);

}  // namespace corvinhall

/*
 * open creates a close-on-exec IPv4 socket bound to port 0 and reads back the port the system
 * chose. It then makes the socket non-blocking. accept_for polls, accepts one peer, closes the
 * listener and puts the peer into blocking mode. Each error names the step that failed and carries
 * its errno.
 */
#include "support/one_peer_listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "support/file_io.h"

namespace corvinhall {
namespace {

Result<void, OnePeerListener::Error> set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return err(OnePeerListener::Error{"fcntl", errno});
  // Only O_NONBLOCK is set or cleared; the descriptor's other status flags are kept.
  int want = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  if (::fcntl(fd, F_SETFL, want) != 0) return err(OnePeerListener::Error{"fcntl", errno});
  return {};
}

}  // namespace

Result<OnePeerListener, OnePeerListener::Error> OnePeerListener::open() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return err(Error{"socket", errno});
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return err(Error{"listen", errno});
  if (::listen(fd.get(), SOMAXCONN) != 0) return err(Error{"listen", errno});
  socklen_t len = sizeof addr;
  // Port 0 in bind lets the system choose; getsockname reads the choice back in network order, and
  // ntohs converts it at the return.
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return err(Error{"local port", errno});
  // Non-blocking, so an accept after a poll whose peer has already left answers EAGAIN instead of
  // hanging.
  if (auto r = set_blocking(fd.get(), false); !r) return err(r.error());
  return OnePeerListener(std::move(fd), ntohs(addr.sin_port));
}

Result<std::optional<UniqueFd>, OnePeerListener::Error> OnePeerListener::accept_for(int wait_ms) {
  pollfd p{fd_.get(), POLLIN, 0};
  int ready = ::poll(&p, 1, wait_ms);
  if (ready < 0 && errno != EINTR) return err(Error{"poll", errno});
  // A timeout (0) or an interrupted poll both answer an empty optional, so the caller simply waits
  // again.
  if (ready <= 0) return std::optional<UniqueFd>();
  UniqueFd peer(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer.valid()) {
    // The peer may have gone between poll and accept; that is not a failure.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
      return std::optional<UniqueFd>();
    return err(Error{"accept", errno});
  }
  // One peer only: a second one is refused by the system from now on.
  fd_.reset();
  // By this point the listener is already closed, so if this fails the peer is dropped when it
  // goes out of scope and only the error is answered.
  if (auto r = set_blocking(peer.get(), true); !r) return err(r.error());
  int one = 1;
  (void)::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return std::optional<UniqueFd>(std::move(peer));
}

// duplicate_fd uses F_DUPFD_CLOEXEC; a failure is reported under the step "dup".
Result<UniqueFd, OnePeerListener::Error> duplicate_socket(int fd) {
  UniqueFd copy = duplicate_fd(fd);
  if (!copy.valid()) return err(OnePeerListener::Error{"dup", errno});
  return copy;
}

}  // namespace corvinhall

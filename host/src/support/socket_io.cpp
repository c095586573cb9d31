/*
 * Thin wrappers over the socket calls. Each retries EINTR and reports failure as an errno value, a
 * -1 result or an invalid UniqueFd. send_all blocks until the system takes every byte.
 * send_all_while_taken sends without blocking and measures progress by the system taking bytes or
 * by the peer's acknowledgements shrinking the send queue. send_all_vectored hands its pieces to
 * put_all_vectored, with sendmsg as the call.
 */
#include "support/socket_io.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

#include "support/vectored.h"

namespace corvinhall {

int send_all(int fd, ByteView bytes, int flags) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer come back as EPIPE instead of raising SIGPIPE, whose
    // default action ends the process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, flags | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EPIPE;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

namespace {

// The bytes sent and not yet acknowledged by the peer, or -1.
int unacknowledged(int fd) {
  int n = 0;
  // SIOCOUTQ gives the bytes still in the send queue, and that count falls as the peer
  // acknowledges them; -1 means the ioctl failed.
  return ::ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

}  // namespace

int send_all_while_taken(int fd, ByteView bytes, std::chrono::milliseconds idle_limit) {
  using Clock = std::chrono::steady_clock;
  // Example: a 1000 ms limit polls at most 250 ms at a time, so a shrinking queue is noticed
  // within a quarter of the limit. The 1 ms floor keeps a tiny limit from making poll return at
  // once in a busy loop.
  const auto look = std::max(std::chrono::milliseconds(1), idle_limit / 4);
  auto last_taken = Clock::now();
  int on_their_way = unacknowledged(fd);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      last_taken = Clock::now();
      on_their_way = unacknowledged(fd);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return EPIPE;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // The buffer is full: only the peer's taking makes room.
    int now_on_their_way = unacknowledged(fd);
    // Only a drop in the queue counts as the peer taking bytes. A failed reading of -1 never moves
    // the deadline, and after one the next reading cannot count as a drop.
    if (now_on_their_way >= 0 && now_on_their_way < on_their_way) last_taken = Clock::now();
    on_their_way = now_on_their_way;
    // ceil rounds the time left up, so poll is never asked for 0 ms while some time remains.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(last_taken + idle_limit - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    // A timeout and a writable socket both lead back round to another send, and an interrupted
    // poll does the same.
    if (::poll(&p, 1, static_cast<int>(std::min(left, look).count())) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

int send_all_vectored(int fd, std::span<const ByteView> pieces) {
  return put_all_vectored(pieces, EPIPE, [fd](const iovec* iov, int count) {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(iov);
    msg.msg_iovlen = static_cast<std::size_t>(count);
    return ::sendmsg(fd, &msg, MSG_NOSIGNAL);
  });
}

ssize_t receive_some(int fd, void* into, std::size_t count, int flags) {
  for (;;) {
    ssize_t n = ::recv(fd, into, count, flags);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

void shutdown_socket(int fd) { (void)::shutdown(fd, SHUT_RDWR); }
void shutdown_sending(int fd) { (void)::shutdown(fd, SHUT_WR); }

int set_no_delay(int fd) {
  int one = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? 0 : errno;
}

int set_socket_timeout(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0 ? 0 : errno;
}

UniqueFd listen_on_loopback(std::uint16_t& port, int backlog) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  int one = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), backlog) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return UniqueFd();
  port = ntohs(addr.sin_port);
  return fd;
}

UniqueFd accept_connection(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    return UniqueFd(fd);
  }
}

}  // namespace corvinhall

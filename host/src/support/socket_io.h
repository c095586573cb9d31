#pragma once
// Sending to and receiving from connected sockets, and the test host's
// loopback listener. Interrupted calls are retried; failures leave errno set.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>

#include "support/encoding.h"
#include "support/unique_fd.h"

namespace corvinhall {

// Sends all of `bytes` (MSG_NOSIGNAL is always added to `flags`); 0, or the
// errno of the failure (EPIPE when the peer takes no more).
int send_all(int fd, ByteView bytes, int flags = 0);
// Sends all of `bytes` with calls that never block, so a writer stays free to
// give up: it waits for room while the system's buffer is full. Fails with
// ETIMEDOUT once the peer has taken no byte for `idle_limit`: the system took
// no more of `bytes` and the peer acknowledged none of those on their way. The
// limit counts from that last progress, never from the start of the send, so
// a slow peer that keeps taking bytes is waited for. Acknowledgements too few
// to make room wake nothing, so they are looked at every quarter of the limit:
// a stall fails between the limit and a quarter more after the last byte
// taken. 0, or the errno of the failure (EPIPE once the socket is shut down).
int send_all_while_taken(int fd, ByteView bytes, std::chrono::milliseconds idle_limit);
// Sends all of `pieces` in order with as few calls as the system allows; the
// same answers as send_all.
int send_all_vectored(int fd, std::span<const ByteView> pieces);
// One receive of up to `count` bytes: the count, 0 when the peer closed, -1 with errno.
ssize_t receive_some(int fd, void* into, std::size_t count, int flags = 0);
// Ends both directions; wakes a thread blocked on the socket. Failures are ignored.
void shutdown_socket(int fd);
// Ends the sending direction only: the peer reads the end, and this side can still receive.
void shutdown_sending(int fd);
// Turns Nagle's delay off, so small answers leave at once; 0 or the errno.
int set_no_delay(int fd);
// SO_RCVTIMEO or SO_SNDTIMEO; 0 or the errno.
int set_socket_timeout(int fd, int option, std::chrono::milliseconds limit);

// A listener on 127.0.0.1 and a port the system picks, which it writes to
// `port`; not valid (errno set) when it cannot listen.
UniqueFd listen_on_loopback(std::uint16_t& port, int backlog);
// The next connection on `listener`, blocking; not valid (errno set) on failure.
UniqueFd accept_connection(int listener);

}  // namespace corvinhall

#pragma once
// The link: a plain TCP pipe between the page and one phone. The host listens,
// accepts a single peer, forwards every read to the page's channel and writes
// what the page sends. The page speaks its own protocol over it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform.h"
#include "core/states.h"
#include "support/encoding.h"
#include "support/files.h"
#include "support/in_flight_bytes.h"
#include "support/one_peer_listener.h"
#include "support/result.h"

namespace corvinhall {
class CommandRegistry;
struct Reply;
}  // namespace corvinhall

namespace corvinhall::phone {

inline constexpr std::size_t kLinkReadBytes = 65536;
// At most this much of the peer's data waits for the page; past it the link
// reads no more and the connection holds the peer back.
inline constexpr std::size_t kLinkWaitingBytes = 4u << 20;
// How often the listening thread looks at the stop flag while no peer has come.
inline constexpr int kLinkAcceptPollMs = 50;
// A phone that takes no byte of a send for this long, counted from the last
// byte it took (not from the start of the send nor of each partial write),
// ends the link: the send fails as timed out and the sends waiting fail, so a
// stalled phone cannot hold a send (and the writer lock) for ever. A phone that
// keeps taking bytes, however slowly, is waited for. The stall is seen within
// a quarter of the limit more (support/socket_io.h, send_all_while_taken).
inline constexpr int kLinkSendTimeoutMs = 60'000;
// A close waits at most this long for the sends it was asked to let through,
// then stops the link all the same: the page has drained its sends for 300 ms
// before it closes, so a send still on its way is stalled on the phone.
inline constexpr int kLinkCloseWaitMs = 1'000;
// A numbered send may be this far ahead of the first one not yet done: the page
// keeps at most 4 sends on their way, and an ending session one more, so each
// waiting send holds a thread of the blocking pool.
inline constexpr std::uint64_t kLinkSendsAhead = 5;
// A listen, send or close given no place in the order calls were admitted:
// a listen then opens its link before every call, and a send or close counts
// as asked after every listen.
inline constexpr std::uint64_t kOpenedFirst = 0;
inline constexpr std::uint64_t kAskedLast = UINT64_MAX;

// The limits a link runs by; tests give shorter ones.
struct LinkLimits {
  int send_timeout_ms = kLinkSendTimeoutMs;
  int close_wait_ms = kLinkCloseWaitMs;
  // The link reads while less than this much of the peer's data waits for the page.
  std::size_t waiting_bytes = kLinkWaitingBytes;
};

enum class LinkEvent { Accepted, Data, Closed };

// {"type": "accepted" | "data" | "closed"}, with "bytes" (standard Base64) for data.
Json link_event_json(LinkEvent event, ByteView bytes = {});

class Link {
 public:
  struct Started {
    std::shared_ptr<Link> link;
    std::uint16_t port;
  };
  // Listens on every IPv4 interface on a port the system picks and starts the
  // link's thread, which reports to `channel` through `events`. `events` must
  // outlive the thread (the platform lives for the whole run). `opened_as`:
  // the place of the listen that opens it in the order calls were admitted.
  static Result<Started, std::string> start(shell::EventSink& events, std::uint64_t channel,
                                            const LinkLimits& limits = {}, std::uint64_t opened_as = kOpenedFirst);

  // Writes every byte to the peer. "No connection" before a peer or after stop;
  // otherwise the system's text of a failed write. Overlapping writes never
  // interleave. A write the peer takes nothing of for the send time-out fails
  // as timed out and stops the link: the stream has a hole.
  Result<void, std::string> write(ByteView bytes);

  // Numbered sends (from 0 for each link) are written strictly in number order:
  // this one waits until every send numbered before it is done. Once one of
  // them failed, later ones fail unwritten (the stream has a hole); after stop
  // they fail as write does. A number already used or too far ahead is refused
  // at once and changes nothing.
  Result<void, std::string> write_in_turn(std::uint64_t number, ByteView bytes);
  // A numbered send refused before its write: it counts as done, and failed.
  void refuse_in_turn(std::uint64_t number);
  // Waits until the first `count` numbered sends are done, the link stops or
  // `limit` has passed. False when `count` is further ahead than any send
  // could be.
  bool wait_for_sends(std::uint64_t count, std::chrono::milliseconds limit);
  // How many calls wait in wait_for_sends now; a test holds a listen back until a close waits.
  std::size_t waiting_for_sends();

  // Final. Wakes the thread's wait for the page, and its read and any blocked
  // write by shutting the connection down; never waits for a write in progress.
  void stop();
  bool stopped() const { return stop_.load(); }

  const LinkLimits& limits() const { return limits_; }
  std::uint64_t opened_as() const { return opened_as_; }

  Link(const LinkLimits& limits, std::uint64_t opened_as);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

 private:
  static void run(std::shared_ptr<Link> self, OnePeerListener listening, shell::EventSink& events,
                  std::uint64_t channel);
  // Forwards the peer's bytes until it leaves or the link stops.
  void forward(int peer, shell::EventSink& events, std::uint64_t channel);
  // Stores the writer handle of an accepted peer; false when the link was stopped meanwhile.
  bool attach_writer(UniqueFd writer);

  const LinkLimits limits_;
  const std::uint64_t opened_as_;
  std::atomic<bool> stop_{false};
  std::mutex writer_mu_;  // held for a whole write
  UniqueFd writer_;
  // The writer's descriptor, readable without the writer lock so that stop can
  // shut the connection down while a write holds that lock. Set once; the
  // descriptor stays open until the link is destroyed.
  std::atomic<int> shutdown_fd_{-1};
  // Data sent to the page and not yet taken; shared with the deliveries,
  // which may end after the link.
  std::shared_ptr<InFlightBytes> waiting_;

  // The order of numbered sends.
  Result<void, std::string> claim_turn(std::uint64_t number);  // order_mu_ held
  void end_turn(std::uint64_t number, bool failed);            // order_mu_ held
  std::mutex order_mu_;
  std::condition_variable order_cv_;
  std::uint64_t next_turn_ = 0;      // every send numbered below it is done
  std::set<std::uint64_t> claimed_;  // numbers from next_turn_ on, handed over and not done
  std::set<std::uint64_t> ended_;    // numbers past next_turn_ already done
  bool hole_ = false;                // a numbered send failed
  std::size_t waiting_for_sends_ = 0;
};

// Takes the link out of the holder; a poisoned holder counts as empty.
std::shared_ptr<Link> take_link(LinkHolder& holder);

// Takes the current link and stops it, at once. The lock teardown uses it.
void close_link(LinkHolder& holder);
// Stops `link`, taking it out of the holder only while it is still the current
// one: a link a later listen put there stays.
void close_link(LinkHolder& holder, const std::shared_ptr<Link>& link);

// The addresses link_listen reports, in dotted form, best first.
using LanAddresses = std::function<std::vector<std::string>()>;

// The command bodies, with the address source passed in so tests can give one.
// `admitted_as`: the call's place in the order calls were admitted. A send or
// a close reaches only the link that was open when it was admitted, never one
// a later listen opened.
Reply link_listen(LinkHolder& holder, shell::EventSink& events, std::uint64_t channel, const LanAddresses& addresses,
                  std::uint64_t admitted_as = kOpenedFirst, const LinkLimits& limits = {});
// `number`: the send's place in its link's order, or none for a send in no order.
// It waits for its turn and its write on the calling thread.
Reply link_send(LinkHolder& holder, ByteView body, std::optional<std::uint64_t> number = {},
                std::uint64_t admitted_as = kAskedLast);
// `after`: the numbered sends to be done first, waited for at most the link's
// close wait (kLinkCloseWaitMs), or none to close at once.
Reply link_close(LinkHolder& holder, std::optional<std::uint64_t> after = {}, std::uint64_t admitted_as = kAskedLast);

// link_send and link_close may stall on the phone: they run on the blocking pool.
void register_link_commands(CommandRegistry& registry);

}  // namespace corvinhall::phone

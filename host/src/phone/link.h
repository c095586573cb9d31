#pragma once
// The link: a plain TCP pipe between the page and one phone. The host listens,
// accepts a single peer, forwards every read to the page's channel and writes
// what the page sends. The page speaks its own protocol over it.

#include <atomic>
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
class TaskRuntime;
}  // namespace corvinhall

namespace corvinhall::phone {

inline constexpr std::size_t kLinkReadBytes = 65536;
// At most this much of the peer's data waits for the page; past it the link
// reads no more and the connection holds the peer back.
inline constexpr std::size_t kLinkWaitingBytes = 4u << 20;
// How often the listening thread looks at the stop flag while no peer has come.
inline constexpr int kLinkAcceptPollMs = 50;
// A peer that takes no bytes for this long fails the write, so a stalled phone
// cannot hold a send (and the writer lock) for ever.
inline constexpr int kLinkSendTimeoutMs = 60'000;
// A numbered send may be this far ahead of the first one not yet done: the page
// keeps at most 4 sends on their way, and an ending session one more, so each
// waiting send holds a thread.
inline constexpr std::uint64_t kLinkSendsAhead = 5;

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
  // outlive the thread (the platform lives for the whole run). A write that
  // moves no byte for `send_timeout_ms` fails. The thread reads while less
  // than `waiting_bytes` of data wait for the page to take them.
  static Result<Started, std::string> start(shell::EventSink& events, std::uint64_t channel,
                                            int send_timeout_ms = kLinkSendTimeoutMs,
                                            std::size_t waiting_bytes = kLinkWaitingBytes);

  // Writes every byte to the peer. "No connection" before a peer or after stop;
  // otherwise the system's text of a failed write. Overlapping writes never interleave.
  Result<void, std::string> write(ByteView bytes);

  // Numbered sends (from 0 for each link) are written strictly in number order:
  // this one waits until every send numbered before it is done. Once one of
  // them failed, later ones fail unwritten (the stream has a hole); after stop
  // they fail as write does. A number already used or too far ahead is refused
  // at once and changes nothing.
  Result<void, std::string> write_in_turn(std::uint64_t number, ByteView bytes);
  // A numbered send refused before its write: it counts as done, and failed.
  void refuse_in_turn(std::uint64_t number);
  // Waits until the first `count` numbered sends are done or the link stops.
  // Each write ends within the send time-out, so only a number never sent keeps
  // it waiting, until the link stops. False when `count` is further ahead than
  // any send could be.
  bool wait_for_sends(std::uint64_t count);

  // Final. Wakes the thread's wait for the page, and its read and any blocked
  // write by shutting the connection down; never waits for a write in progress.
  void stop();
  bool stopped() const { return stop_.load(); }

  explicit Link(std::size_t waiting_bytes);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

 private:
  static void run(std::shared_ptr<Link> self, OnePeerListener listening, shell::EventSink& events,
                  std::uint64_t channel, int send_timeout_ms);
  // Forwards the peer's bytes until it leaves or the link stops.
  void forward(int peer, shell::EventSink& events, std::uint64_t channel);
  // Stores the writer handle of an accepted peer; false when the link was stopped meanwhile.
  bool attach_writer(UniqueFd writer);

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
};

// Takes the link out of the holder; a poisoned holder counts as empty.
std::shared_ptr<Link> take_link(LinkHolder& holder);

// Takes the current link and stops it. The lock teardown and link_close use it.
void close_link(LinkHolder& holder);

// The addresses link_listen reports, in dotted form, best first.
using LanAddresses = std::function<std::vector<std::string>()>;

// The command bodies, with the address source passed in so tests can give one.
Reply link_listen(LinkHolder& holder, shell::EventSink& events, std::uint64_t channel, const LanAddresses& addresses);
// `number`: the send's place in its link's order, or none for a send in no order.
Reply link_send(LinkHolder& holder, TaskRuntime& runtime, ByteView body, std::optional<std::uint64_t> number = {});
// `after`: the numbered sends to be done first, or none to close at once.
Reply link_close(LinkHolder& holder, std::optional<std::uint64_t> after = {});

void register_link_commands(CommandRegistry& registry);

}  // namespace corvinhall::phone

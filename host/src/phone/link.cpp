#include "phone/link.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <thread>

#include "core/command.h"
#include "core/dispatcher.h"
#include "phone/lan_addrs.h"
#include "support/heap_policy.h"
#include "support/one_peer_listener.h"
#include "support/socket_io.h"
#include "support/text.h"

namespace corvinhall::phone {
namespace {

constexpr const char* kNoConnection = "No connection";
constexpr const char* kEarlierSendFailed = "An earlier send failed";
constexpr const char* kSeqHeader = "qz-seq";

std::string bad_send_number(const std::string& why) {
  return "invalid args `" + std::string(kSeqHeader) + "` for command `link_send`: " + why;
}

void send_event(shell::EventSink& events, std::uint64_t channel, LinkEvent event) {
  events.send_channel(channel, link_event_json(event), {});
}

// Serialises link_listen: each call stops the link it replaces before storing
// its own, so two overlapping calls can never leave an unstopped link behind.
std::mutex& listen_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

Json link_event_json(LinkEvent event, ByteView bytes) {
  switch (event) {
    case LinkEvent::Accepted: return Json{{"type", "accepted"}};
    case LinkEvent::Data: return Json{{"type", "data"}, {"bytes", base64_encode(bytes)}};
    case LinkEvent::Closed: break;
  }
  return Json{{"type", "closed"}};
}

Link::Link(const LinkLimits& limits, std::uint64_t opened_as)
    : limits_(limits), opened_as_(opened_as), waiting_(std::make_shared<InFlightBytes>(limits.waiting_bytes)) {}

Link::~Link() = default;  // closes the writer handle with the last reference

Result<Link::Started, std::string> Link::start(shell::EventSink& events, std::uint64_t channel,
                                               const LinkLimits& limits, std::uint64_t opened_as) {
  auto listener = OnePeerListener::open();
  if (!listener) return err(os_error_text(listener.error().code));
  const std::uint16_t port = listener->port();

  auto link = std::make_shared<Link>(limits, opened_as);
  try {
    std::thread(&Link::run, link, std::move(*listener), std::ref(events), channel).detach();
  } catch (const std::exception& e) {
    return err(std::string(e.what()));
  }
  return Started{std::move(link), port};
}

bool Link::attach_writer(UniqueFd writer) {
  int fd = writer.get();
  {
    std::lock_guard<std::mutex> l(writer_mu_);
    writer_ = std::move(writer);
  }
  // Published after the flag check in stop() or before it: either stop sees the
  // descriptor and shuts it down, or this thread sees the flag below.
  shutdown_fd_.store(fd);
  return !stop_.load();
}

void Link::run(std::shared_ptr<Link> self, OnePeerListener listening, shell::EventSink& events, std::uint64_t channel) {
  // Locals end before the parameters, so the sockets are closed by the time the link is released.
  OnePeerListener listener = std::move(listening);
  UniqueFd peer;
  while (!peer.valid()) {
    if (self->stop_.load()) return;  // stopped before a peer came: no event
    auto accepted = listener.accept_for(kLinkAcceptPollMs);
    if (!accepted) {
      send_event(events, channel, LinkEvent::Closed);
      return;
    }
    if (*accepted) peer = std::move(**accepted);
  }
  auto writer = duplicate_socket(peer.get());
  if (!writer) {
    send_event(events, channel, LinkEvent::Closed);
    return;
  }

  if (!self->attach_writer(std::move(*writer))) {
    shutdown_socket(peer.get());
    return;
  }
  send_event(events, channel, LinkEvent::Accepted);
  self->forward(peer.get(), events, channel);
  send_event(events, channel, LinkEvent::Closed);
  // The messages of a long transfer leave freed memory behind in the heaps.
  give_back_freed_memory_soon();
}

void Link::forward(int peer, shell::EventSink& events, std::uint64_t channel) {
  std::vector<std::uint8_t> buffer(kLinkReadBytes);
  for (;;) {
    ssize_t n = receive_some(peer, buffer.data(), buffer.size());
    if (n <= 0) return;
    auto size = static_cast<std::size_t>(n);
    // Waits while the page is behind; the bytes the system holds meanwhile stop the peer.
    if (!waiting_->add(size)) return;
    events.send_channel(channel, link_event_json(LinkEvent::Data, ByteView(buffer.data(), size)),
                        [waiting = waiting_, size] { waiting->take(size); });
  }
}

Result<void, std::string> Link::write(ByteView bytes) {
  std::lock_guard<std::mutex> l(writer_mu_);
  if (!writer_.valid() || stop_.load()) return err(std::string(kNoConnection));
  int e = send_all_while_taken(writer_.get(), bytes, std::chrono::milliseconds(limits_.send_timeout_ms));
  if (e == 0) return {};
  if (e == ETIMEDOUT) {
    // The phone took nothing for the whole limit: part of the bytes may have
    // gone, so nothing after them can follow. The waiting sends fail.
    {
      std::lock_guard<std::mutex> order(order_mu_);
      hole_ = true;
    }
    stop();
    return err(os_error_text(ETIMEDOUT));
  }
  // A stop shuts the connection down under a blocked write.
  if (stop_.load()) return err(std::string(kNoConnection));
  return err(os_error_text(e));
}

Result<void, std::string> Link::claim_turn(std::uint64_t number) {
  if (number < next_turn_ || claimed_.contains(number) || ended_.contains(number))
    return err(bad_send_number("send number " + std::to_string(number) + " was already used"));
  if (number - next_turn_ >= kLinkSendsAhead)
    return err(bad_send_number("send number " + std::to_string(number) + " is too far ahead of " +
                               std::to_string(next_turn_)));
  claimed_.insert(number);
  return {};
}

void Link::end_turn(std::uint64_t number, bool failed) {
  claimed_.erase(number);
  ended_.insert(number);
  while (ended_.erase(next_turn_) > 0) ++next_turn_;
  if (failed) hole_ = true;
  order_cv_.notify_all();
}

Result<void, std::string> Link::write_in_turn(std::uint64_t number, ByteView bytes) {
  {
    std::unique_lock<std::mutex> l(order_mu_);
    if (auto claimed = claim_turn(number); !claimed) return claimed;
    order_cv_.wait(l, [&] { return next_turn_ == number || hole_ || stop_.load(); });
    if (stop_.load() || hole_) {
      end_turn(number, true);
      return err(std::string(hole_ ? kEarlierSendFailed : kNoConnection));
    }
  }
  // Alone in its turn: the next waits for end_turn below.
  auto written = write(bytes);
  std::lock_guard<std::mutex> l(order_mu_);
  end_turn(number, !written);
  return written;
}

void Link::refuse_in_turn(std::uint64_t number) {
  std::lock_guard<std::mutex> l(order_mu_);
  if (claim_turn(number)) end_turn(number, true);
}

bool Link::wait_for_sends(std::uint64_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> l(order_mu_);
  if (count > next_turn_ + kLinkSendsAhead) return false;
  ++waiting_for_sends_;
  order_cv_.wait_for(l, limit, [&] { return next_turn_ >= count || stop_.load(); });
  --waiting_for_sends_;
  return true;
}

std::size_t Link::waiting_for_sends() {
  std::lock_guard<std::mutex> l(order_mu_);
  return waiting_for_sends_;
}

void Link::stop() {
  stop_.store(true);
  {
    // Taken so that a waiter cannot miss the flag between its check and its wait.
    std::lock_guard<std::mutex> l(order_mu_);
  }
  order_cv_.notify_all();
  waiting_->close();
  // Without the writer lock: a write blocked on a peer that does not read holds
  // it, and the shutdown is what wakes that write.
  int fd = shutdown_fd_.load();
  if (fd >= 0) shutdown_socket(fd);
}

std::shared_ptr<Link> take_link(LinkHolder& holder) {
  auto lock = holder.lock();
  if (lock.poisoned()) return nullptr;
  return std::exchange(*lock, nullptr);
}

void close_link(LinkHolder& holder) {
  if (auto link = take_link(holder)) link->stop();
}

void close_link(LinkHolder& holder, const std::shared_ptr<Link>& link) {
  {
    auto lock = holder.lock();
    if (!lock.poisoned() && *lock == link) *lock = nullptr;
  }
  link->stop();
}

namespace {

Result<Json, std::string> start_listening(LinkHolder& holder, shell::EventSink& events, std::uint64_t channel,
                                          const LanAddresses& addresses, std::uint64_t admitted_as,
                                          const LinkLimits& limits) {
  std::lock_guard<std::mutex> serial(listen_mutex());
  std::vector<std::string> addrs = addresses();
  if (addrs.empty()) return err(std::string("no-wifi"));

  close_link(holder);
  auto started = Link::start(events, channel, limits, admitted_as);
  if (!started) return err(std::move(started.error()));

  std::shared_ptr<Link> replaced;
  {
    auto lock = holder.lock();
    if (lock.poisoned()) {
      lock.unlock();
      // A link nobody can reach must not keep listening.
      started->link->stop();
      return err(std::string("busy"));
    }
    replaced = std::exchange(*lock, started->link);
  }
  if (replaced) replaced->stop();

  Json answer = Json::object();
  answer["port"] = started->port;
  answer["addresses"] = std::move(addrs);
  return answer;
}

// The link that was open when a call admitted as `admitted_as` was asked, while
// it is still the current one: a link a later listen opened is none of that
// call's business. "busy" when the holder is poisoned, "closed" without one.
Result<std::shared_ptr<Link>, std::string> link_asked_about(LinkHolder& holder, std::uint64_t admitted_as) {
  auto lock = holder.lock();
  if (lock.poisoned()) return err(std::string("busy"));
  if (!*lock || (*lock)->opened_as() >= admitted_as) return err(std::string("closed"));
  return *lock;
}

Result<void, std::string> send_bytes(LinkHolder& holder, ByteView body, std::optional<std::uint64_t> number,
                                     std::uint64_t admitted_as) {
  auto link = link_asked_about(holder, admitted_as);
  if (!link) return err(std::move(link.error()));
  return number ? (*link)->write_in_turn(*number, body) : (*link)->write(body);
}

std::optional<std::uint64_t> send_number(const std::map<std::string, std::string>& headers) {
  auto header = headers.find(kSeqHeader);
  if (header == headers.end()) return std::nullopt;
  return plain_decimal(header->second);
}

// A numbered send refused before its write still settles its place, so the sends after it do not wait for it.
void settle_refused_send(App& app, const RefusedCall& call) {
  auto number = send_number(call.headers);
  if (!number) return;
  if (auto link = link_asked_about(app.states.link, call.admitted_as)) (*link)->refuse_in_turn(*number);
}

}  // namespace

Reply link_listen(LinkHolder& holder, shell::EventSink& events, std::uint64_t channel, const LanAddresses& addresses,
                  std::uint64_t admitted_as, const LinkLimits& limits) {
  return to_reply(start_listening(holder, events, channel, addresses, admitted_as, limits));
}

Reply link_send(LinkHolder& holder, ByteView body, std::optional<std::uint64_t> number, std::uint64_t admitted_as) {
  return to_reply(send_bytes(holder, body, number, admitted_as));
}

Reply link_close(LinkHolder& holder, std::optional<std::uint64_t> after, std::uint64_t admitted_as) {
  // The link open when the close was asked, taken now: a listen meanwhile stops
  // it and puts its own in the holder, which this close leaves alone.
  auto asked = link_asked_about(holder, admitted_as);
  if (!asked) return Reply::json(nullptr);
  const std::shared_ptr<Link>& link = *asked;
  // Its own sends first, for a short while: past it they are stalled on the phone.
  if (after && !link->wait_for_sends(*after, std::chrono::milliseconds(link->limits().close_wait_ms)))
    return Reply::error(Json("invalid args `after` for command `link_close`: more sends than are on their way"));
  close_link(holder, link);
  return Reply::json(nullptr);
}

namespace {
std::vector<std::string> lan_address_texts() {
  std::vector<std::string> out;
  for (const auto& a : local_lan_addrs()) out.push_back(dotted(a));
  return out;
}
}  // namespace

void register_link_commands(CommandRegistry& registry) {
  registry.set("link_listen", [](App& app, const CommandCall& call) {
    auto channel = Args(call).channel("onEvent");
    if (!channel) return to_reply(std::move(channel));
    return link_listen(app.states.link, app.platform.events, *channel, lan_address_texts, call.admitted_as);
  });
  registry.set(
      "link_send",
      [](App& app, const CommandCall& call) {
        Args args(call);
        std::optional<std::uint64_t> number;
        if (args.header(kSeqHeader)) {
          number = send_number(call.headers);
          if (!number) return Reply::error(Json(bad_send_number("expected a send number")));
        }
        auto body = args.raw_body();
        if (!body) {
          settle_refused_send(app, RefusedCall{call.headers, call.admitted_as});
          return Reply::error(Json(body.error()));
        }
        return link_send(app.states.link, *body, number, call.admitted_as);
      },
      CommandTraits{.may_stall = true, .refused = settle_refused_send});
  registry.set(
      "link_close",
      [](App& app, const CommandCall& call) {
        const Json* body = std::get_if<Json>(&call.body);
        std::optional<std::uint64_t> after;
        if (body && body->is_object() && body->contains("after")) {
          auto n = Args(call).u64("after");
          if (!n) return Reply::error(Json(n.error()));
          after = *n;
        }
        return link_close(app.states.link, after, call.admitted_as);
      },
      CommandTraits{.may_stall = true, .refused = {}});
}

}  // namespace corvinhall::phone

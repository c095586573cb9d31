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
#include <future>
#include <thread>

#include "core/command.h"
#include "core/dispatcher.h"
#include "phone/lan_addrs.h"
#include "support/heap_policy.h"
#include "support/one_peer_listener.h"
#include "support/socket_io.h"
#include "support/task_runtime.h"

namespace corvinhall::phone {
namespace {

constexpr const char* kNoConnection = "No connection";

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

Link::Link(std::size_t waiting_bytes) : waiting_(std::make_shared<InFlightBytes>(waiting_bytes)) {}

Link::~Link() = default;  // closes the writer handle with the last reference

Result<Link::Started, std::string> Link::start(shell::EventSink& events, std::uint64_t channel, int send_timeout_ms,
                                               std::size_t waiting_bytes) {
  auto listener = OnePeerListener::open();
  if (!listener) return err(os_error_text(listener.error().code));
  const std::uint16_t port = listener->port();

  auto link = std::make_shared<Link>(waiting_bytes);
  try {
    std::thread(&Link::run, link, std::move(*listener), std::ref(events), channel, send_timeout_ms).detach();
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

void Link::run(std::shared_ptr<Link> self, OnePeerListener listening, shell::EventSink& events, std::uint64_t channel,
               int send_timeout_ms) {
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
  (void)set_socket_timeout(writer->get(), SO_SNDTIMEO, std::chrono::milliseconds(send_timeout_ms));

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
  if (int e = send_all(writer_.get(), bytes); e != 0) {
    // The send time-out reports "would block": the peer stopped taking bytes.
    if (e == EAGAIN || e == EWOULDBLOCK) return err(os_error_text(ETIMEDOUT));
    return err(os_error_text(e));
  }
  return {};
}

void Link::stop() {
  stop_.store(true);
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

namespace {

Result<Json, std::string> start_listening(LinkHolder& holder, shell::EventSink& events, std::uint64_t channel,
                                          const LanAddresses& addresses) {
  std::lock_guard<std::mutex> serial(listen_mutex());
  std::vector<std::string> addrs = addresses();
  if (addrs.empty()) return err(std::string("no-wifi"));

  close_link(holder);
  auto started = Link::start(events, channel);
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

Result<void, std::string> send_bytes(LinkHolder& holder, TaskRuntime& runtime, ByteView body) {
  std::shared_ptr<Link> link;
  {
    auto lock = holder.lock();
    if (lock.poisoned()) return err(std::string("busy"));
    if (!*lock) return err(std::string("closed"));
    link = *lock;
  }
  auto done = std::make_shared<std::promise<Result<void, std::string>>>();
  auto answer = done->get_future();
  try {
    // The body is borrowed, not copied: this call waits for the write's answer.
    runtime.spawn_blocking([link, body, done] {
      try {
        done->set_value(link->write(body));
      } catch (const std::exception& e) {
        done->set_value(err(std::string(e.what())));
      }
    });
  } catch (const std::exception& e) {
    return err(std::string(e.what()));
  }
  try {
    return answer.get();
  } catch (const std::exception& e) {
    return err(std::string(e.what()));
  }
}

}  // namespace

Reply link_listen(LinkHolder& holder, shell::EventSink& events, std::uint64_t channel, const LanAddresses& addresses) {
  return to_reply(start_listening(holder, events, channel, addresses));
}

Reply link_send(LinkHolder& holder, TaskRuntime& runtime, ByteView body) {
  return to_reply(send_bytes(holder, runtime, body));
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
    return link_listen(app.states.link, app.platform.events, *channel, lan_address_texts);
  });
  registry.set("link_send", [](App& app, const CommandCall& call) {
    auto body = Args(call).raw_body();
    if (!body) return Reply::error(Json(body.error()));
    return link_send(app.states.link, app.runtime, *body);
  });
  registry.set("link_close", [](App& app, const CommandCall&) {
    close_link(app.states.link);
    return Reply::json(nullptr);
  });
}

}  // namespace corvinhall::phone

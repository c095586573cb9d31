// The link's sends and closes against a phone that stops reading, dispatched
// as the page's requests are, on a runtime of two workers.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <thread>

#include "app/ipc_gateway.h"
#include "phone/link.h"
#include "test_support.h"
#include "wiring/lock.h"

namespace corvinhall::phone {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only stops a hang: no speed is measured.
constexpr auto kSoon = 10s;
// More than the connection's buffers hold (4 MiB sending at most here, a few KiB
// receiving at the peer), so the first send blocks; as large as the page's sends
// may be, and more.
constexpr std::size_t kStallingSend = 8u << 20;
// Limits no test waits out: only the test, a close or the lock ends such a link.
constexpr int kNever = 600'000;
constexpr std::size_t kPageSends = 5;

const LanAddresses kAddress = [] { return std::vector<std::string>{"192.168.1.20"}; };

// A peer that connects and never reads, with a receive buffer as small as the system allows.
UniqueFd connect_not_reading(std::uint16_t port) { return test::connect_to_loopback(port, 4096); }

// Whether bytes reach `fd` soon, without reading them.
bool bytes_arrive(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kSoon).count())) == 1;
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

bool answered(const std::shared_future<Reply>& f) { return f.wait_for(0s) == std::future_status::ready; }
bool answers_soon(const std::shared_future<Reply>& f) { return f.wait_for(kSoon) == std::future_status::ready; }

std::string error_text(const Reply& r) {
  const Json& j = std::get<Json>(r.value);
  return j.is_string() ? j.get<std::string>() : j.dump();
}

struct LinkStall : ::testing::Test {
  test::TempDir dir;
  test::TestApp t{dir.path()};  // two workers
  LinkHolder& holder = t.states.link;
  fakes::FakeEvents& events = t.fakes.events;
  std::vector<std::weak_ptr<Link>> links;

  ~LinkStall() override {
    close_link(holder);
    // Every link thread must be gone before the fake event sink is.
    for (auto& w : links) {
      auto until = Clock::now() + kSoon;
      while (!w.expired() && Clock::now() < until) std::this_thread::sleep_for(5ms);
      EXPECT_TRUE(w.expired()) << "a link thread did not end";
    }
  }

  // A listen admitted now, as the dispatcher admits one; answers the link.
  std::shared_ptr<Link> listen(std::uint64_t channel, const LinkLimits& limits) {
    Reply r = link_listen(holder, events, channel, kAddress, t.dispatcher.next_admission(), limits);
    EXPECT_TRUE(r.ok) << error_text(r);
    auto link = *holder.lock();
    links.push_back(link);
    port_ = static_cast<std::uint16_t>(std::get<Json>(r.value)["port"].get<int>());
    return link;
  }
  // A peer that never reads, once the link has reported it.
  UniqueFd phone_that_stops_reading(std::uint64_t channel) {
    auto peer = connect_not_reading(port_);
    EXPECT_TRUE(peer.valid());
    EXPECT_TRUE(heard(channel, "accepted"));
    return peer;
  }
  // Whether the channel hears a message of this type soon.
  bool heard(std::uint64_t channel, const std::string& type) {
    auto until = Clock::now() + kSoon;
    for (;;) {
      auto all = events.all();
      for (auto& d : all)
        if (d.event.empty() && d.channel == channel && d.payload["type"] == type) return true;
      if (Clock::now() > until) return false;
      events.since(all.empty() ? 0 : all.back().seq, 50);
    }
  }

  // Hands a call to the dispatcher as the gateway does.
  std::shared_future<Reply> dispatch(const std::string& name, std::variant<Json, Bytes> body,
                                     std::map<std::string, std::string> headers = {}) {
    auto answer = std::make_shared<std::promise<Reply>>();
    auto f = answer->get_future().share();
    EXPECT_TRUE(t.dispatcher.invoke(CommandCall{name, std::move(body), std::move(headers), "main"},
                                    [answer](Reply r) { answer->set_value(std::move(r)); }));
    return f;
  }
  // The page's numbered sends, each large enough to stall on a phone that does not read.
  std::vector<std::shared_future<Reply>> page_sends() {
    std::vector<std::shared_future<Reply>> sends;
    for (std::size_t n = 0; n < kPageSends; ++n)
      sends.push_back(
          dispatch("link_send", Bytes(kStallingSend, static_cast<std::uint8_t>(n)), {{"qz-seq", std::to_string(n)}}));
    return sends;
  }
  std::shared_future<Reply> page_close() { return dispatch("link_close", Json{{"after", kPageSends}}); }

  std::uint16_t port_ = 0;
};

TEST_F(LinkStall, StalledSendsAndTheirCloseLeaveTheWorkersToOtherCommands) {
  auto link = listen(1, {.send_timeout_ms = kNever, .close_wait_ms = kNever});
  auto peer = phone_that_stops_reading(1);
  auto sends = page_sends();
  auto close = page_close();
  ASSERT_TRUE(bytes_arrive(peer.get())) << "the first send never wrote";
  // More calls than workers, one after another, while every send and the close still wait.
  Clock::duration slowest{};
  for (int i = 0; i < 3; ++i) {
    auto asked = Clock::now();
    auto other = dispatch("db_all", Json{{"sql", "SELECT 1"}, {"params", Json::array()}});
    ASSERT_TRUE(answers_soon(other)) << "a command waited behind the stalled sends";
    slowest = std::max(slowest, Clock::now() - asked);
    for (std::size_t n = 0; n < sends.size(); ++n) ASSERT_FALSE(answered(sends[n])) << "send " << n;
    ASSERT_FALSE(answered(close));
  }
  std::cerr << "the slowest other command answered in "
            << std::chrono::duration_cast<std::chrono::microseconds>(slowest).count() << " us\n";
  // A lock still stops them all at once.
  lock_teardown(t.app);
  for (std::size_t n = 0; n < sends.size(); ++n) {
    ASSERT_TRUE(answers_soon(sends[n])) << "send " << n;
    EXPECT_FALSE(sends[n].get().ok) << "send " << n;
  }
  ASSERT_TRUE(answers_soon(close));
  EXPECT_TRUE(close.get().ok);
  EXPECT_TRUE(link->stopped());
  EXPECT_TRUE(heard(1, "closed"));
}

TEST_F(LinkStall, APhoneThatTakesNothingForTheWriteLimitEndsTheLink) {
  auto link = listen(2, {.send_timeout_ms = 300, .close_wait_ms = kNever});
  auto peer = phone_that_stops_reading(2);
  auto sends = page_sends();
  ASSERT_TRUE(answers_soon(sends[0]));
  EXPECT_NE(error_text(sends[0].get()).find("timed out"), std::string::npos) << error_text(sends[0].get());
  for (std::size_t n = 1; n < sends.size(); ++n) {
    ASSERT_TRUE(answers_soon(sends[n])) << "send " << n;
    EXPECT_EQ(error_text(sends[n].get()), "An earlier send failed") << "send " << n;
  }
  // No close was asked: the time-out itself ends the link, and the page hears it.
  EXPECT_TRUE(link->stopped());
  EXPECT_TRUE(heard(2, "closed"));
  EXPECT_EQ(error_text(dispatch("link_send", Bytes{1}).get()), "No connection");
}

TEST_F(LinkStall, ACloseWaitsForItsStalledSendsOnlyItsBound) {
  auto link = listen(3, {.send_timeout_ms = kNever, .close_wait_ms = kLinkCloseWaitMs});
  auto peer = phone_that_stops_reading(3);
  auto sends = page_sends();
  ASSERT_TRUE(bytes_arrive(peer.get())) << "the first send never wrote";
  auto asked = Clock::now();
  auto close = page_close();
  ASSERT_TRUE(answers_soon(close)) << "the close waited past its bound";
  EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(kLinkCloseWaitMs))
      << "the close did not wait for its sends";
  EXPECT_TRUE(close.get().ok);
  EXPECT_TRUE(link->stopped());
  EXPECT_EQ(*holder.lock(), nullptr);
  // The close's stop, not a time-out, ends the stalled write, and the sends waiting their turn fail unwritten.
  ASSERT_TRUE(answers_soon(sends[0]));
  EXPECT_EQ(error_text(sends[0].get()), "No connection");
  for (std::size_t n = 1; n < sends.size(); ++n) {
    ASSERT_TRUE(answers_soon(sends[n])) << "send " << n;
    EXPECT_THAT(error_text(sends[n].get()), ::testing::AnyOf("No connection", "An earlier send failed"))
        << "send " << n;
  }
}

TEST_F(LinkStall, ALateCloseLeavesTheLinkOfALaterListenAlone) {
  const LinkLimits no_end{.send_timeout_ms = kNever, .close_wait_ms = kNever};
  for (std::uint64_t round = 0; round < 20; ++round) {
    const std::uint64_t first = 100 + 2 * round, second = first + 1;
    auto old_link = listen(first, no_end);
    auto old_peer = phone_that_stops_reading(first);
    // The send numbered 0 never comes: the close waits until its link stops.
    auto close = dispatch("link_close", Json{{"after", 1}});
    auto until = Clock::now() + kSoon;
    while (old_link->waiting_for_sends() == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(old_link->waiting_for_sends(), 1u) << "round " << round << ": the close never waited";
    auto new_link = listen(second, no_end);
    ASSERT_TRUE(answers_soon(close)) << "round " << round;
    EXPECT_TRUE(close.get().ok) << "round " << round;
    EXPECT_TRUE(old_link->stopped()) << "round " << round;
    ASSERT_FALSE(new_link->stopped()) << "round " << round << ": the close stopped the next link";
    ASSERT_EQ(*holder.lock(), new_link) << "round " << round;
    auto new_peer = connect_not_reading(port_);
    ASSERT_TRUE(new_peer.valid()) << "round " << round;
    ASSERT_TRUE(heard(second, "accepted")) << "round " << round;
  }
}

TEST_F(LinkStall, ACloseAskedBeforeAListenWhoseBodyRunsAfterItLeavesItsLinkAlone) {
  const LinkLimits no_end{.send_timeout_ms = kNever, .close_wait_ms = kNever};
  const Json closes[] = {Json::object(), Json{{"after", 0}}, Json{{"after", 1}}};
  std::uint64_t channel = 150;
  for (const Json& args : closes) {
    auto old_link = listen(++channel, no_end);
    // The close is admitted now and its body held until the next listen has run.
    std::promise<void> body_arrives;
    auto arrives = body_arrives.get_future().share();
    auto answer = std::make_shared<std::promise<Reply>>();
    auto close = answer->get_future().share();
    t.dispatcher.dispatch(
        *find_command("link_close"),
        CallSource{[arrives, args]() -> Result<CommandCall, RefusedCall> {
                     arrives.wait();
                     return CommandCall{"link_close", args, {}, "main"};
                   },
                   false},
        [answer](Reply r) { answer->set_value(std::move(r)); }, MainPoster{});
    auto new_link = listen(++channel, no_end);
    body_arrives.set_value();
    ASSERT_TRUE(answers_soon(close)) << args.dump();
    EXPECT_TRUE(close.get().ok) << args.dump();
    EXPECT_TRUE(old_link->stopped()) << args.dump();
    EXPECT_FALSE(new_link->stopped()) << args.dump();
    EXPECT_EQ(*holder.lock(), new_link) << args.dump();
  }
}

// The key, the access list and the dispatcher of the test app; a task command never needs the main thread.
struct LinkRefusals : LinkStall {
  IpcGateway gateway{t.context.access, t.dispatcher, "k3y", [](std::function<void()> job) { job(); }};

  // The status the request is answered with; 0 when no answer comes.
  int request(IpcRequest r) {
    auto answer = std::make_shared<std::promise<IpcResponse>>();
    auto f = answer->get_future();
    gateway.handle(std::move(r), [answer](IpcResponse response) { answer->set_value(std::move(response)); });
    return f.wait_for(kSoon) == std::future_status::ready ? f.get().status : 0;
  }
};

TEST_F(LinkRefusals, ANumberedSendRefusedBeforeItsBodyRunsSettlesItsNumber) {
  const std::map<std::string, std::string> raw = {
      {"x-corvinhall-key", "k3y"}, {"content-type", "application/octet-stream"}, {"qz-seq", "0"}};
  const std::map<std::string, std::string> json = {
      {"x-corvinhall-key", "k3y"}, {"content-type", "application/json"}, {"qz-seq", "0"}};
  auto with = [](std::map<std::string, std::string> headers, const char* name, const char* value) {
    headers[name] = value;
    return headers;
  };
  struct Case {
    const char* name;
    IpcRequest request;
    int status;
  };
  const Case cases[] = {
      {"a body too large or unreadable",
       IpcRequest{
           "/__ipc/link_send", raw, {}, "main", AccessList::Origin::Local, [] { return std::optional<Bytes>(); }},
       413},
      {"a gathered body that is not there",
       IpcRequest{
           "/__ipc/link_send", with(raw, "x-corvinhall-pieces", "nothing"), {}, "main", AccessList::Origin::Local, {}},
       413},
      {"a body that is not JSON",
       IpcRequest{"/__ipc/link_send", json, bytes_of("{no"), "main", AccessList::Origin::Local, {}}, 400},
      {"JSON that is no object",
       IpcRequest{"/__ipc/link_send", json, bytes_of("[1]"), "main", AccessList::Origin::Local, {}}, 400},
      {"arguments, not bytes",
       IpcRequest{"/__ipc/link_send", json, bytes_of("{}"), "main", AccessList::Origin::Local, {}}, 400},
  };
  std::uint64_t channel = 200;
  for (const Case& c : cases) {
    listen(++channel, {.send_timeout_ms = kNever, .close_wait_ms = kNever});
    auto peer = phone_that_stops_reading(channel);
    auto next = dispatch("link_send", Bytes(1000, 1), {{"qz-seq", "1"}});
    ASSERT_EQ(request(c.request), c.status) << c.name;
    ASSERT_TRUE(answers_soon(next)) << c.name << ": the next send waits for the refused one";
    EXPECT_EQ(error_text(next.get()), "An earlier send failed") << c.name;
    // The link goes on; the close its sends let through ends it.
    auto close = dispatch("link_close", Json{{"after", 2}});
    ASSERT_TRUE(answers_soon(close)) << c.name;
    EXPECT_TRUE(close.get().ok) << c.name;
  }
}

}  // namespace
}  // namespace corvinhall::phone

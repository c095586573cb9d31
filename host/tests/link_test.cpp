#include "phone/link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "test_support.h"
#include "vault_fixture.h"

namespace corvinhall::phone {
namespace {

using namespace std::chrono_literals;

// Generous bounds for things that must happen "soon": a hang fails the test
// instead of blocking the run, but no speed is measured.
constexpr int kSoonMs = 10'000;

const LanAddresses kOneAddress = [] { return std::vector<std::string>{"10.0.0.5", "192.168.1.20"}; };
const LanAddresses kNoAddress = [] { return std::vector<std::string>{}; };

UniqueFd connect_to(std::uint16_t port) { return test::connect_to_loopback(port); }

void send_all(int fd, const Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    done += static_cast<std::size_t>(n);
  }
}

// The pattern's bytes from `from` on.
Bytes pattern(std::size_t n, std::size_t from = 0) {
  Bytes b(n);
  for (std::size_t i = from; i < from + n; ++i) b[i - from] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xff);
  return b;
}

// Sends the pattern in pieces until `total` or a failed send; answers how much went.
std::size_t send_pattern(int fd, std::size_t total) {
  constexpr std::size_t kPiece = 1u << 20;
  std::size_t done = 0;
  while (done < total) {
    Bytes piece = pattern(std::min(kPiece, total - done), done);
    for (std::size_t at = 0; at < piece.size();) {
      ssize_t n = ::send(fd, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return done + at;
      at += static_cast<std::size_t>(n);
    }
    done += piece.size();
  }
  return done;
}

// Whether reading `fd` ends with the end of the stream, and soon.
bool sees_end_of_stream(int fd) {
  timeval wait{kSoonMs / 1000, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) return false;
  char c;
  return ::recv(fd, &c, 1, 0) == 0;
}

// Shuts the peer's connection down on the way out, so a failed test never
// leaves its sender blocked on a link that stopped reading.
struct EndsSending {
  int fd;
  ~EndsSending() { ::shutdown(fd, SHUT_RDWR); }
};

// A page that takes channel messages only when the test lets it. It counts the
// data handed to it and not yet taken, and checks what it takes against the
// pattern, in order.
class HeldPage : public shell::EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
  void send_channel(std::uint64_t, const Json& message, Taken taken) override {
    std::lock_guard<std::mutex> l(mu_);
    std::size_t size = 0;
    if (message["type"] == "data") {
      const std::string& text = message["bytes"].get_ref<const std::string&>();
      size = text.size() / 4 * 3 - static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
    }
    held_.push_back({message, std::move(taken), size});
    waiting_ += size;
    peak_ = std::max(peak_, waiting_);
    cv_.notify_all();
  }

  // Takes the next message, waiting for one; answers its type ("" when none came).
  std::string take_next() {
    Held next;
    {
      std::unique_lock<std::mutex> l(mu_);
      if (!cv_.wait_for(l, std::chrono::milliseconds(kSoonMs), [&] { return !held_.empty(); })) return "";
      next = std::move(held_.front());
      held_.pop_front();
      waiting_ -= next.size;
    }
    std::string type = next.message["type"].get<std::string>();
    if (type == "accepted") taken_bytes_ = 0;  // each link's stream starts the pattern afresh
    if (type == "data") {
      auto bytes = base64_decode(next.message["bytes"].get<std::string>());
      in_order_ = in_order_ && bytes && *bytes == pattern(bytes->size(), taken_bytes_);
      if (bytes) taken_bytes_ += bytes->size();
    }
    if (next.taken) next.taken();
    return type;
  }
  // Takes messages until "closed"; false when one did not come.
  bool take_until_closed() {
    for (;;) {
      std::string type = take_next();
      if (type.empty()) return false;
      if (type == "closed") return true;
    }
  }

  // Waits until more than `bytes` wait to be taken.
  bool wait_for_waiting(std::size_t bytes) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(kSoonMs), [&] { return waiting_ > bytes; });
  }
  // Waits until a message of this type is held.
  bool wait_for_held(const std::string& type) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(kSoonMs), [&] {
      return std::any_of(held_.begin(), held_.end(), [&](const Held& h) { return h.message["type"] == type; });
    });
  }
  std::size_t waiting() {
    std::lock_guard<std::mutex> l(mu_);
    return waiting_;
  }
  std::size_t peak() {
    std::lock_guard<std::mutex> l(mu_);
    return peak_;
  }
  // Only the taking thread reads these.
  std::size_t taken_bytes() const { return taken_bytes_; }
  bool in_order() const { return in_order_; }

 private:
  struct Held {
    Json message;
    Taken taken;
    std::size_t size = 0;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Held> held_;
  std::size_t waiting_ = 0, peak_ = 0;
  std::size_t taken_bytes_ = 0;
  bool in_order_ = true;
};

struct LinkFixture : ::testing::Test {
  testing::Host host;
  fakes::FakeEvents& events = host.fakes().events;
  HeldPage page;
  LinkHolder& holder = host.states().link;

  ~LinkFixture() override {
    close_link(holder);
    // Every link thread must be gone before the fake event sink is.
    for (auto& w : threads_) wait_gone(w);
  }

  // Starts a link on `channel` and answers its port.
  std::uint16_t listen(std::uint64_t channel) {
    Reply r = link_listen(holder, events, channel, kOneAddress);
    EXPECT_TRUE(r.ok) << std::get<Json>(r.value).dump();
    track();
    return static_cast<std::uint16_t>(std::get<Json>(r.value)["port"].get<int>());
  }
  void track() {
    auto lock = holder.lock();
    if (*lock) threads_.push_back(*lock);
  }
  static void wait_gone(const std::weak_ptr<Link>& w) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSoonMs);
    while (!w.expired() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(w.expired()) << "a link thread did not end";
  }

  // The messages of one channel, waiting until one of type `until` arrived.
  std::vector<Json> messages(std::uint64_t channel, const std::string& until = "closed") {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSoonMs);
    for (;;) {
      std::vector<Json> out;
      bool done = false;
      for (auto& d : events.all()) {
        if (!d.event.empty() || d.channel != channel) continue;
        out.push_back(d.payload);
        if (d.payload["type"] == until) done = true;
      }
      if (done || std::chrono::steady_clock::now() > deadline) return out;
      events.since(events.all().size(), 50);
    }
  }

  static std::vector<std::string> types(const std::vector<Json>& msgs) {
    std::vector<std::string> t;
    for (auto& m : msgs) t.push_back(m["type"].get<std::string>());
    return t;
  }

  Reply command(const char* name, std::variant<Json, Bytes> body) {
    auto r = std::holds_alternative<Json>(body) ? host.call(name, std::get<Json>(body))
                                                : host.call_raw(name, std::get<Bytes>(body), {});
    return Reply{r.ok, r.json};
  }

  std::vector<std::weak_ptr<Link>> threads_;
};

std::string error_text(const Reply& r) {
  EXPECT_FALSE(r.ok);
  const Json& j = std::get<Json>(r.value);
  return j.is_string() ? j.get<std::string>() : j.dump();
}

TEST_F(LinkFixture, ListenAnswersPortAndAddressesInOrder) {
  Reply r = link_listen(holder, events, 7, kOneAddress);
  track();
  ASSERT_TRUE(r.ok);
  const Json& j = std::get<Json>(r.value);
  EXPECT_GT(j["port"].get<int>(), 0);
  EXPECT_EQ(j["addresses"], (Json{"10.0.0.5", "192.168.1.20"}));
  // The page reads the members in this order: the port first.
  EXPECT_EQ(j.dump(),
            R"({"port":)" + std::to_string(j["port"].get<int>()) + R"(,"addresses":["10.0.0.5","192.168.1.20"]})");
}

TEST_F(LinkFixture, PeerSeesAcceptedThenDataInReadOrderThenClosed) {
  auto port = listen(1);
  auto peer = connect_to(port);
  ASSERT_TRUE(peer.valid());
  messages(1, "accepted");
  send_all(peer.get(), Bytes{'h', 'e', 'l', 'l', 'o'});
  peer.reset();
  auto msgs = messages(1);
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(msgs.front(), (Json{{"type", "accepted"}}));
  EXPECT_EQ(msgs.back(), (Json{{"type", "closed"}}));
  std::string joined;
  for (std::size_t i = 1; i + 1 < msgs.size(); ++i) {
    EXPECT_EQ(msgs[i]["type"], "data");
    auto b = base64_decode(msgs[i]["bytes"].get<std::string>());
    ASSERT_TRUE(b);
    joined.append(b->begin(), b->end());
  }
  EXPECT_EQ(joined, "hello");
}

TEST_F(LinkFixture, BurstArrivesAsSeveralBoundedDataMessagesThatJoinToTheInput) {
  auto port = listen(2);
  auto peer = connect_to(port);
  ASSERT_TRUE(peer.valid());
  Bytes sent = pattern(100'000);
  send_all(peer.get(), sent);
  peer.reset();
  auto msgs = messages(2);
  ASSERT_EQ(types(msgs).front(), "accepted");
  ASSERT_EQ(types(msgs).back(), "closed");
  Bytes joined;
  std::size_t data = 0;
  for (auto& m : msgs) {
    if (m["type"] != "data") continue;
    ++data;
    const std::string text = m["bytes"].get<std::string>();
    EXPECT_EQ(text.size() % 4, 0u) << "padded Base64";
    auto b = base64_decode(text);
    ASSERT_TRUE(b);
    EXPECT_LE(b->size(), kLinkReadBytes);
    EXPECT_GT(b->size(), 0u);
    joined.insert(joined.end(), b->begin(), b->end());
  }
  EXPECT_GE(data, 2u);
  EXPECT_EQ(joined, sent);
}

TEST_F(LinkFixture, StopBeforeAPeerSendsNothingAndStopsListening) {
  auto port = listen(3);
  ASSERT_TRUE(test::this_process_listens_on(port));
  std::weak_ptr<Link> link = threads_.back();
  close_link(holder);
  wait_gone(link);
  EXPECT_TRUE(events.all().empty());
  EXPECT_FALSE(test::this_process_listens_on(port)) << "the listener must be closed";
}

TEST_F(LinkFixture, ASecondPhoneIsRefusedOnceOneIsAccepted) {
  auto port = listen(4);
  auto first = connect_to(port);
  ASSERT_TRUE(first.valid());
  ASSERT_EQ(types(messages(4, "accepted")), std::vector<std::string>{"accepted"});
  EXPECT_FALSE(test::this_process_listens_on(port)) << "the system refuses a second phone";
  // The first peer still works both ways.
  ASSERT_TRUE(link_send(holder, as_bytes("ping")).ok);
  char buf[4];
  ASSERT_EQ(::recv(first.get(), buf, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
}

TEST_F(LinkFixture, SendWritesInOrderAndCloseEndsThePeersStream) {
  auto port = listen(5);
  auto peer = connect_to(port);
  ASSERT_TRUE(peer.valid());
  messages(5, "accepted");
  Bytes big = pattern(300'000);
  ASSERT_TRUE(link_send(holder, as_bytes("first;")).ok);
  ASSERT_TRUE(link_send(holder, big).ok);
  EXPECT_TRUE(command("link_close", Json::object()).ok);
  Bytes got;
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::recv(peer.get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  Bytes expected = {'f', 'i', 'r', 's', 't', ';'};
  expected.insert(expected.end(), big.begin(), big.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(types(messages(5)).back(), "closed");
}

TEST_F(LinkFixture, SendErrorsFollowTheLinksState) {
  // A JSON body is refused before anything else is looked at.
  EXPECT_EQ(error_text(command("link_send", Json::object())), "Expected raw bytes.");
  EXPECT_EQ(error_text(command("link_send", Bytes{1, 2})), "closed");
  listen(6);
  EXPECT_EQ(error_text(command("link_send", Bytes{1, 2})), "No connection");
  EXPECT_EQ(error_text(command("link_send", Json::object())), "Expected raw bytes.");
  EXPECT_TRUE(command("link_close", Json::object()).ok);
  EXPECT_EQ(error_text(command("link_send", Bytes{1, 2})), "closed");
  EXPECT_TRUE(command("link_close", Json::object()).ok) << "closing without a link answers null";
  holder.poison();
  EXPECT_EQ(error_text(command("link_send", Bytes{1, 2})), "busy");
  EXPECT_EQ(error_text(link_listen(holder, events, 9, kOneAddress)), "busy");
  EXPECT_TRUE(command("link_close", Json::object()).ok);
  EXPECT_TRUE(events.all().empty());
}

TEST_F(LinkFixture, AWriteToAPeerThatLeftAnswersTheSystemTextAndKeepsTheLink) {
  auto port = listen(13);
  auto peer = connect_to(port);
  ASSERT_TRUE(peer.valid());
  messages(13, "accepted");
  peer.reset();
  ASSERT_EQ(types(messages(13)), (std::vector<std::string>{"accepted", "closed"}));
  // The first write may still be taken by the system; the peer's reset fails a later one.
  std::string failure;
  for (int i = 0; i < 50 && failure.empty(); ++i) {
    Reply r = link_send(holder, as_bytes("late"));
    if (!r.ok) failure = error_text(r);
    else std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(failure.find("os error"), std::string::npos) << failure;
  auto lock = holder.lock();
  ASSERT_TRUE(*lock) << "a failed write does not end the link";
  EXPECT_FALSE((*lock)->stopped());
}

TEST_F(LinkFixture, ListenWithoutAnAddressAnswersNoWifiAndKeepsTheRunningLink) {
  auto port = listen(7);
  EXPECT_EQ(error_text(link_listen(holder, events, 8, kNoAddress)), "no-wifi");
  auto peer = connect_to(port);
  ASSERT_TRUE(peer.valid());
  EXPECT_EQ(types(messages(7, "accepted")), std::vector<std::string>{"accepted"});
  for (auto& d : events.all()) EXPECT_NE(d.channel, 8u);
}

TEST_F(LinkFixture, ListenChannelArgumentIsChecked) {
  EXPECT_NE(error_text(command("link_listen", Json::object())).find("onEvent"), std::string::npos);
  EXPECT_FALSE(command("link_listen", Json{{"onEvent", "nope"}}).ok);
}

TEST_F(LinkFixture, ListenAgainStopsTheOldLink) {
  // Without a peer the old channel hears nothing; with one it hears "closed".
  auto idle_port = listen(10);
  auto connected_port = listen(11);
  wait_gone(threads_[0]);
  EXPECT_FALSE(test::this_process_listens_on(idle_port));
  auto peer = connect_to(connected_port);
  ASSERT_TRUE(peer.valid());
  messages(11, "accepted");
  auto new_port = listen(12);
  EXPECT_EQ(types(messages(11)), (std::vector<std::string>{"accepted", "closed"}));
  char c;
  EXPECT_EQ(::recv(peer.get(), &c, 1, 0), 0) << "the old peer's connection is shut down";
  for (auto& d : events.all()) EXPECT_NE(d.channel, 10u);
  EXPECT_TRUE(connect_to(new_port).valid());
}

TEST_F(LinkFixture, OverlappingListensLeaveExactlyOneLinkListening) {
  std::vector<std::future<Reply>> calls;
  for (std::uint64_t ch = 20; ch < 28; ++ch)
    calls.push_back(
        std::async(std::launch::async, [this, ch] { return link_listen(holder, events, ch, kOneAddress); }));
  // A stopped link's port may be handed to a later one, so each number counts once.
  std::set<std::uint16_t> ports;
  for (auto& c : calls) {
    Reply r = c.get();
    ASSERT_TRUE(r.ok);
    ports.insert(static_cast<std::uint16_t>(std::get<Json>(r.value)["port"].get<int>()));
  }
  track();
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * kLinkAcceptPollMs));
  int listening = 0;
  for (auto p : ports) listening += test::this_process_listens_on(p) ? 1 : 0;
  EXPECT_EQ(listening, 1);
}

TEST_F(LinkFixture, CloseReturnsWhileASendIsStalledAndTheSendEnds) {
  auto port = listen(30);
  auto peer = connect_to(port);
  ASSERT_TRUE(peer.valid());
  int small = 4096;
  ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  messages(30, "accepted");
  // Made first: under a sanitizer on a busy machine making it takes longer than the waits below.
  const Bytes big = pattern(64u << 20);
  // The peer never reads: the write fills the socket buffers and blocks.
  auto send = std::async(std::launch::async, [this, &big] { return link_send(holder, big); });
  ASSERT_EQ(send.wait_for(300ms), std::future_status::timeout) << "the write should be stalled";
  auto close = std::async(std::launch::async, [this] { close_link(holder); });
  ASSERT_EQ(close.wait_for(std::chrono::milliseconds(kSoonMs)), std::future_status::ready)
      << "close waited for the writer";
  ASSERT_EQ(send.wait_for(std::chrono::milliseconds(kSoonMs)), std::future_status::ready)
      << "the stalled send never ended";
  EXPECT_FALSE(send.get().ok);
  EXPECT_EQ(types(messages(30)), (std::vector<std::string>{"accepted", "closed"}));
}

// Reads from `fd` until `n` bytes came or the stream ended; answers what came.
Bytes read_up_to(int fd, std::size_t n) {
  timeval wait{kSoonMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  Bytes got(n);
  std::size_t at = 0;
  while (at < n) {
    ssize_t r = ::recv(fd, got.data() + at, n - at, 0);
    if (r <= 0) break;
    at += static_cast<std::size_t>(r);
  }
  got.resize(at);
  return got;
}

// Whether any byte reaches `fd` within a short look; a send waiting its turn writes none.
bool nothing_arrives(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 200) == 0;
}

// A link with a connected peer, whose sends and closes go through the commands.
struct LinkNumberedSends : LinkFixture {
  UniqueFd peer;
  std::uint64_t channel = 70;
  void SetUp() override {
    auto port = listen(++channel);
    peer = connect_to(port);
    ASSERT_TRUE(peer.valid());
    messages(channel, "accepted");
  }
  static Bytes body_of(int n) { return Bytes(1000, static_cast<std::uint8_t>(n)); }
  std::future<testing::CallResult> send(int n) {
    return std::async(std::launch::async, [this, n] {
      return host.call_raw("link_send", body_of(n), {{"qz-seq", std::to_string(n)}});
    });
  }
  static Bytes joined(std::initializer_list<int> ns) {
    Bytes out;
    for (int n : ns) {
      Bytes b = body_of(n);
      out.insert(out.end(), b.begin(), b.end());
    }
    return out;
  }
  static bool ends_soon(std::future<testing::CallResult>& f) {
    return f.wait_for(std::chrono::milliseconds(kSoonMs)) == std::future_status::ready;
  }
};

TEST_F(LinkNumberedSends, SendsHandedOverOutOfOrderAreWrittenInNumberOrder) {
  auto s3 = send(3), s1 = send(1), s2 = send(2);
  EXPECT_TRUE(nothing_arrives(peer.get())) << "a send was written before the one numbered 0";
  auto s0 = send(0);
  EXPECT_EQ(read_up_to(peer.get(), 4000), joined({0, 1, 2, 3}));
  for (auto* f : {&s0, &s1, &s2, &s3}) EXPECT_TRUE(f->get().ok);
  // Sends without a number still go as they come.
  EXPECT_TRUE(host.call_raw("link_send", body_of(9), {}).ok);
  EXPECT_EQ(read_up_to(peer.get(), 1000), body_of(9));
}

TEST_F(LinkNumberedSends, ACloseAfterSendsWritesThemAllFirst) {
  auto s2 = send(2), s1 = send(1);
  auto close = std::async(std::launch::async, [this] { return host.call("link_close", Json{{"after", 3}}); });
  EXPECT_TRUE(nothing_arrives(peer.get()));
  EXPECT_EQ(close.wait_for(0ms), std::future_status::timeout) << "the close did not wait for its sends";
  auto s0 = send(0);
  EXPECT_EQ(read_up_to(peer.get(), 4000), joined({0, 1, 2})) << "the close came before its sends";
  ASSERT_TRUE(ends_soon(close));
  EXPECT_TRUE(close.get().ok);
  for (auto* f : {&s0, &s1, &s2}) EXPECT_TRUE(f->get().ok);
  EXPECT_EQ(types(messages(channel)), (std::vector<std::string>{"accepted", "closed"}));
}

TEST_F(LinkNumberedSends, ASendThatFailsOrNeverComesHangsNothing) {
  struct Case {
    const char* name;
    // Refuses the send numbered 0, or ends the link it never came to.
    std::function<void(LinkNumberedSends&)> spoil;
  };
  const Case cases[] = {
      {"refused: its body is no bytes",
       [](LinkNumberedSends& f) {
         EXPECT_FALSE(f.host.call("link_send", Json::object(), {{"qz-seq", "0"}}).ok);
       }},
      {"never sent; the link is closed at once",
       [](LinkNumberedSends& f) { EXPECT_TRUE(f.host.call("link_close").ok); }},
      {"never sent; a new listen stops the link",
       [](LinkNumberedSends& f) {
         EXPECT_TRUE(link_listen(f.holder, f.events, 90, kOneAddress).ok);
         f.track();
       }},
  };
  for (const Case& c : cases) {
    SetUp();
    auto s1 = send(1);
    auto close = std::async(std::launch::async, [this] { return host.call("link_close", Json{{"after", 2}}); });
    EXPECT_TRUE(nothing_arrives(peer.get())) << c.name << ": a send was written before the one numbered 0";
    c.spoil(*this);
    ASSERT_TRUE(ends_soon(s1)) << c.name;
    ASSERT_TRUE(ends_soon(close)) << c.name;
    EXPECT_FALSE(s1.get().ok) << c.name;
    EXPECT_TRUE(close.get().ok) << c.name;
    EXPECT_EQ(read_up_to(peer.get(), 1000), Bytes{}) << c.name << ": nothing is written past a hole";
    close_link(holder);
  }
}

TEST_F(LinkFixture, AStalledNumberedWriteFailsItsFollowersAndFreesTheClose) {
  auto started = Link::start(events, 72, {.send_timeout_ms = 300});
  ASSERT_TRUE(started);
  threads_.push_back(started->link);
  Link& link = *started->link;
  auto peer = connect_to(started->port);
  ASSERT_TRUE(peer.valid());
  messages(72, "accepted");
  const Bytes big = pattern(64u << 20);
  auto later = std::async(std::launch::async, [&] { return link.write_in_turn(1, Bytes{1}); });
  auto closed = std::async(std::launch::async, [&] { return link.wait_for_sends(2, std::chrono::minutes(10)); });
  // The peer never reads: the write times out.
  auto first = link.write_in_turn(0, big);
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().find("timed out"), std::string::npos) << first.error();
  ASSERT_EQ(later.wait_for(std::chrono::milliseconds(kSoonMs)), std::future_status::ready);
  EXPECT_EQ(later.get().error(), "An earlier send failed");
  ASSERT_EQ(closed.wait_for(std::chrono::milliseconds(kSoonMs)), std::future_status::ready);
  EXPECT_TRUE(closed.get());
  link.stop();
}

TEST_F(LinkNumberedSends, BadNumbersAreRefusedAndTheLinkGoesOn) {
  ASSERT_TRUE(send(0).get().ok);
  ASSERT_EQ(read_up_to(peer.get(), 1000), body_of(0));
  struct Case {
    const char* name;
    std::function<testing::CallResult(LinkNumberedSends&)> call;
    const char* says;
  };
  auto numbered = [](const char* n) {
    return [n](LinkNumberedSends& f) { return f.host.call_raw("link_send", Bytes{7}, {{"qz-seq", n}}); };
  };
  auto closing = [](Json after) {
    return [after](LinkNumberedSends& f) { return f.host.call("link_close", Json{{"after", after}}); };
  };
  const Case cases[] = {
      {"a word", numbered("one"), "`qz-seq` for command `link_send`: expected a send number"},
      {"a sign", numbered("-1"), "`qz-seq` for command `link_send`: expected a send number"},
      {"nothing", numbered(""), "`qz-seq` for command `link_send`: expected a send number"},
      {"past 64 bits", numbered("18446744073709551616"), "expected a send number"},
      {"a number used", numbered("0"), "send number 0 was already used"},
      {"too far ahead", numbered("6"), "send number 6 is too far ahead of 1"},
      {"the largest", numbered("18446744073709551615"), "is too far ahead of 1"},
      {"a close after a word", closing("two"), "invalid args `after` for command `link_close`"},
      {"a close after a negative", closing(-1), "invalid args `after` for command `link_close`"},
      {"a close after sends never handed over", closing(7), "more sends than are on their way"},
  };
  for (const Case& c : cases) {
    auto r = c.call(*this);
    ASSERT_FALSE(r.ok) << c.name;
    EXPECT_NE(r.json.dump().find(c.says), std::string::npos) << c.name << ": " << r.json.dump();
  }
  // None of them took a place or closed the link.
  auto s1 = send(1);
  EXPECT_EQ(read_up_to(peer.get(), 1000), body_of(1));
  EXPECT_TRUE(s1.get().ok);
}

// Raises the loopback adapter of the current network namespace and, when
// `address` is given, adds it as a second adapter "lo:1".
bool configure_loopback(const char* address) {
  UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(s.get(), SIOCGIFFLAGS, &ifr) != 0) return false;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (::ioctl(s.get(), SIOCSIFFLAGS, &ifr) != 0) return false;
  if (address == nullptr) return true;
  ifreq alias{};
  std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
  auto* sin = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
  sin->sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &sin->sin_addr);
  return ::ioctl(s.get(), SIOCSIFADDR, &alias) == 0;
}

// The listen command with the computer's real addresses, in a network
// namespace of its own: first without a private address, then with one.
// Runs in a child process; the exit code names the first step that failed.
int listen_in_private_namespace() {
  if (::unshare(CLONE_NEWNET) != 0) return 77;
  if (!configure_loopback(nullptr)) return 2;
  testing::Host host;
  auto& events = host.fakes().events;
  auto none = host.call("link_listen", Json{{"onEvent", {{"id", 1}}}});
  if (none.ok || none.json != "no-wifi") return 3;
  if (!configure_loopback("10.77.0.1")) return 4;
  auto r = host.call("link_listen", Json{{"onEvent", {{"id", 2}}}});
  if (!r.ok) return 5;
  if (r.json["addresses"] != Json::array({"10.77.0.1"})) return 6;
  UniqueFd peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(r.json["port"].get<int>()));
  ::inet_pton(AF_INET, "10.77.0.1", &addr.sin_addr);
  if (::connect(peer.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 7;
  auto got = events.since(0, kSoonMs);
  if (got.empty() || got[0].channel != 2 || got[0].payload != Json{{"type", "accepted"}}) return 8;
  if (!host.call("link_close").ok) return 9;
  got = events.since(1, kSoonMs);
  if (got.empty() || got[0].payload != Json{{"type", "closed"}}) return 10;
  // Let the link thread drop its last reference before the sink goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * kLinkAcceptPollMs));
  return 0;
}

TEST(LinkListen, ReportsThePrivateAddressesOfThisComputer) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(listen_in_private_namespace());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission to make a network namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed at step " << WEXITSTATUS(status);
}

TEST_F(LinkFixture, AWriteToAPeerThatStopsReadingTimesOutAndEndsTheLink) {
  auto started = Link::start(events, 40, {.send_timeout_ms = 300});
  ASSERT_TRUE(started);
  threads_.push_back(started->link);
  auto peer = connect_to(started->port);
  ASSERT_TRUE(peer.valid());
  messages(40, "accepted");
  auto written = started->link->write(pattern(64u << 20));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("timed out"), std::string::npos) << written.error();
  // Part of the bytes may have gone: nothing may follow them, so the link ends.
  EXPECT_TRUE(started->link->stopped());
  EXPECT_EQ(types(messages(40)), (std::vector<std::string>{"accepted", "closed"}));
  auto later = started->link->write(Bytes{1});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "No connection");
}

// More than the link keeps waiting plus what the system's buffers of the
// connection may hold on both ends (up to 36 MiB here).
constexpr std::size_t kMoreThanHeld = 64u << 20;

std::uint16_t port_of(const Reply& r) { return static_cast<std::uint16_t>(std::get<Json>(r.value)["port"].get<int>()); }

TEST_F(LinkFixture, APageThatTakesMessagesSlowlyHoldsThePeerBackAndGetsEveryByte) {
  Reply r = link_listen(holder, page, 50, kOneAddress);
  ASSERT_TRUE(r.ok);
  track();
  auto peer = connect_to(port_of(r));
  ASSERT_TRUE(peer.valid());
  ASSERT_TRUE(page.wait_for_held("accepted"));
  auto sent = std::async(std::launch::async, [&] { return send_pattern(peer.get(), kMoreThanHeld); });
  EndsSending ends{peer.get()};

  // Nothing is taken: the link reads until its bound is nearly full, then stops reading.
  ASSERT_TRUE(page.wait_for_waiting(kLinkWaitingBytes - kLinkReadBytes)) << "the link did not read";
  EXPECT_EQ(sent.wait_for(300ms), std::future_status::timeout) << "the peer was not held back";
  EXPECT_LE(page.waiting(), kLinkWaitingBytes);

  // The page takes one message at a time: every byte arrives, in order, and no more than the bound waits.
  auto taking = std::async(std::launch::async, [&] { return page.take_until_closed(); });
  ASSERT_EQ(sent.get(), kMoreThanHeld);
  peer.reset();
  ASSERT_TRUE(taking.get()) << "the link did not close";
  EXPECT_EQ(page.taken_bytes(), kMoreThanHeld);
  EXPECT_TRUE(page.in_order());
  EXPECT_LE(page.peak(), kLinkWaitingBytes);
}

TEST_F(LinkFixture, AStopWakesALinkWaitingForThePage) {
  struct Case {
    const char* name;
    std::function<void(LinkFixture&)> stop;
  };
  const Case cases[] = {
      {"link_close", [](LinkFixture& f) { EXPECT_TRUE(f.command("link_close", Json::object()).ok); }},
      {"a new listen",
       [](LinkFixture& f) {
         EXPECT_TRUE(link_listen(f.holder, f.events, 99, kOneAddress).ok);
         f.track();
       }},
  };
  std::uint64_t channel = 60;
  for (const Case& c : cases) {
    Reply r = link_listen(holder, page, ++channel, kOneAddress);
    ASSERT_TRUE(r.ok) << c.name;
    track();
    std::weak_ptr<Link> link = threads_.back();
    auto peer = connect_to(port_of(r));
    ASSERT_TRUE(peer.valid()) << c.name;
    auto sent = std::async(std::launch::async, [&] { return send_pattern(peer.get(), kMoreThanHeld); });
    EndsSending ends{peer.get()};
    ASSERT_TRUE(page.wait_for_waiting(kLinkWaitingBytes - kLinkReadBytes)) << c.name;

    c.stop(*this);
    // Nothing was taken, yet the link reports its end and its thread goes.
    EXPECT_TRUE(page.wait_for_held("closed")) << c.name;
    wait_gone(link);
    // The peer sees the end of the stream. Its sends into the closed window would
    // only fail once the system drops the closed socket, a minute later.
    EXPECT_TRUE(sees_end_of_stream(peer.get())) << c.name << ": the peer's connection is shut down";
    ::shutdown(peer.get(), SHUT_RDWR);
    EXPECT_LT(sent.get(), kMoreThanHeld) << c.name;
    EXPECT_TRUE(page.take_until_closed()) << c.name;
    EXPECT_TRUE(page.in_order()) << c.name;
    close_link(holder);
  }
}

TEST(LinkEvents, JsonForms) {
  EXPECT_EQ(link_event_json(LinkEvent::Accepted).dump(), R"({"type":"accepted"})");
  EXPECT_EQ(link_event_json(LinkEvent::Closed).dump(), R"({"type":"closed"})");
  EXPECT_EQ(link_event_json(LinkEvent::Data, as_bytes("\xfb\xff")).dump(), R"({"type":"data","bytes":"+/8="})");
}

}  // namespace
}  // namespace corvinhall::phone

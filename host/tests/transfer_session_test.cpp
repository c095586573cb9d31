/*
 * Exercises the phone-transfer receiver end to end. A Harness wraps a test App whose options pin
 * the timeouts and the address list; it starts sessions through transfer_start and polls
 * transfer_state, while a ScriptedPhone plays the other side over a real socket. Helpers walk the
 * usual path (connect and handshake, both confirms, OFFER and ACCEPT, KEY, DATA, END), so each
 * test can reach a stage and probe it: version choice, failure reasons and what the phone is told,
 * resuming from bytes on disk, cancel, finish, lock and exit in each phase, event throttling and
 * JSON member order. Later tests build TransferSession directly and put a Gate in the notifier or
 * the payload writer to hold the session's thread, checking that commands and locks do not wait on
 * it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "phone/transfer_commands.h"
#include "phone_sim/scripted_phone.h"
#include "phone_sim/test_app.h"
#include "support/file_io.h"
#include "test_support.h"
#include "vault/picked_file.h"
#include "wiring/exit_handler.h"
#include "wiring/lock.h"

namespace corvinhall::phone {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using phone_sim::HandshakeOptions;
using phone_sim::kPatience;
using phone_sim::Message;
using phone_sim::ScriptedPhone;

// Short limits, for the tests of what happens when one runs out.
SessionTimeouts quick() { return SessionTimeouts{Millis(3000), Millis(500), Millis(1500), Millis(1200)}; }
// Limits no step of a test reaches however busy the machine, for every other test.
SessionTimeouts relaxed() { return SessionTimeouts{kPatience, kPatience, kPatience, kPatience}; }

// Owns one test App and the TransferOptions every start uses, and keeps each session it started so
// that the destructor can check all their threads ended. The address hook always reports one
// private address, so starts never fail for lack of a network.
struct Harness {
  explicit Harness(SessionTimeouts t = relaxed()) {
    options.timeouts = t;
    options.addresses = [] { return std::vector<Ipv4>{{192, 168, 1, 20}}; };
  }
  // Ends the session the holder still keeps, as exit does, before waiting, so a session still
  // waiting for a phone does not use up kPatience; sessions already replaced are waited on too.
  ~Harness() {
    cancel_transfer_at_exit(app);
    for (auto& s : sessions) EXPECT_TRUE(s->wait_thread_end(kPatience)) << "a session thread outlived its session";
  }

  Json start() {
    auto r = transfer_start(app, options);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    // The new session is recorded for the destructor's thread check; the returned JSON is empty
    // when start failed.
    if (auto s = session()) sessions.push_back(s);
    return r ? *r : Json();
  }
  // Copies out the session pointer the app's holder keeps; null when no session is held.
  std::shared_ptr<TransferSession> session() { return *states.transfer.lock(); }
  Json state() {
    // An error, as from a poisoned holder, shows as the string "poisoned" so that any comparison
    // with a real state fails visibly.
    auto r = transfer_state(app);
    return r ? *r : Json("poisoned");
  }
  // Polls every 2 ms until pred holds or limit passes and returns the last state read either way,
  // so callers assert on the result rather than on a timeout flag.
  Json wait_for(const std::function<bool(const Json&)>& pred, Millis limit = kPatience) {
    auto until = std::chrono::steady_clock::now() + limit;
    Json s = state();
    while (!pred(s) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(2ms);
      s = state();
    }
    return s;
  }
  Json wait_phase(const std::string& phase, Millis limit = kPatience) {
    // States that are not objects, null with no session or "poisoned", never match.
    return wait_for([&](const Json& s) { return s.is_object() && s["phase"] == phase; }, limit);
  }
  std::vector<Json> events() {
    // Keeps only transfer events, as their payload JSON, in the order the fake platform recorded
    // them.
    std::vector<Json> out;
    for (auto& d : fakes.events.all())
      if (d.event == kTransferEvent) out.push_back(d.payload);
    return out;
  }
  std::vector<std::string> event_phases() {
    std::vector<std::string> out;
    for (auto& e : events()) {
      std::string p = e["phase"];
      // Runs of one phase collapse to a single entry, except "confirm", which is kept each time
      // because the second confirm event (confirmedHere true) is a step of its own; e.g. waiting,
      // confirm, confirm, preparing, many transferring, received, done gives seven entries.
      if (out.empty() || out.back() != p || p == "confirm") out.push_back(p);
    }
    return out;
  }
  // Staging folder that sessions receive into, inside the app's data folder under the temp dir.
  fs::path staging() { return tmp.path() / "app.corvinhall" / "transfer-incoming"; }
  // Needs a held session.
  std::uint16_t port() { return session()->port(); }

  // Declared first so that the reference members below bind to an already constructed TestApp.
  phone_sim::TestApp t;
  phone_sim::TempDir& tmp = t.tmp;
  fakes::FakePlatform& fakes = t.fakes;
  AppStates& states = t.states;
  App& app = t.app;
  TransferOptions options;
  std::vector<std::shared_ptr<TransferSession>> sessions;
};

// Builds an OFFER body; the default copy id has 21 characters, between the 15 and 65 that the
// failure cases reject.
std::string offer_json(std::uint64_t bytes, const std::string& copy = "copy-0123456789abcdef",
                       const std::string& vault = "vault-1") {
  return R"({"vaultId":")" + vault + R"(","copyId":")" + copy + R"(","bytes":)" + std::to_string(bytes) + "}";
}
// The KEY body most tests send; checks compare it with what transfer_open_received hands back.
const std::string kKey = "correct horse battery staple";

// Connects and runs the handshake offering `versions`; waits for "confirm".
void handshake(Harness& h, ScriptedPhone& phone, std::vector<std::uint8_t> versions = {2}) {
  // The session must be listening, and its port is taken from the held session.
  ASSERT_TRUE(phone.connect(h.port()));
  HandshakeOptions o;
  o.versions = std::move(versions);
  // The phone takes everything it needs to connect and authenticate from the pairing code the
  // state shows.
  auto m2 = phone.handshake(h.state()["code"], o);
  ASSERT_TRUE(m2);
  // Both sides derive the same number, and the session shows it in "confirm".
  ASSERT_EQ(h.wait_phase("confirm")["number"], phone.number());
}

// Both sides confirm (this computer first); waits for "preparing".
void pair(Harness& h, ScriptedPhone& phone, std::vector<std::uint8_t> versions = {2}) {
  handshake(h, phone, std::move(versions));
  // This computer confirms first, so the session sends its CONFIRM, which the phone reads before
  // answering with its own.
  ASSERT_TRUE(transfer_confirm(h.app));
  auto m = phone.receive();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->type, static_cast<std::uint8_t>(MessageType::Confirm));
  phone.send(MessageType::Confirm);
  // wait_phase returns the last state even when it runs out, so the assertion reports the phase it
  // was stuck in.
  ASSERT_EQ(h.wait_phase("preparing")["phase"], "preparing");
}

// OFFER, then the computer's ACCEPT.
std::optional<Message> offer(ScriptedPhone& phone, const std::string& json) {
  // Returns the first message the computer sends after the OFFER, which callers expect to be
  // ACCEPT; nullopt when none arrives.
  phone.send_json(MessageType::Offer, json);
  return phone.receive();
}

// Sends payload[from, to) as DATA messages of at most chunk bytes, the last one possibly shorter;
// e.g. 0 to 5000 is a single message of 5000 bytes, and 61440*17 to 61440*18 is exactly one full
// chunk.
void send_data(ScriptedPhone& phone, const Bytes& payload, std::size_t from, std::size_t to,
               std::size_t chunk = 61440) {
  for (std::size_t at = from; at < to; at += chunk) {
    std::size_t n = std::min(chunk, to - at);
    phone.send(MessageType::Data, ByteView(payload.data() + at, n));
  }
}

void send_end(ScriptedPhone& phone, std::uint64_t bytes) {
  // END carries the total the phone claims to have sent, which the session compares with what it
  // received.
  phone.send_json(MessageType::End, R"({"bytes":)" + std::to_string(bytes) + "}");
}

// Paired, offered, keyed and `sent` bytes delivered.
void transfer_part(Harness& h, ScriptedPhone& phone, const Bytes& payload, std::size_t sent,
                   std::vector<std::uint8_t> versions = {2}) {
  // Leaves the session in "transferring" with done equal to sent.
  pair(h, phone, std::move(versions));
  auto accept = offer(phone, offer_json(payload.size()));
  ASSERT_TRUE(accept);
  ASSERT_EQ(accept->type, static_cast<std::uint8_t>(MessageType::Accept));
  phone.send(MessageType::Key, as_bytes(kKey));
  send_data(phone, payload, 0, sent);
  // What transfer_state reads follows every DATA, whatever the event throttle lets through.
  auto s = h.wait_for([&](const Json& s) { return s["phase"] == "transferring" && s["done"] == sent; });
  ASSERT_EQ(s["done"], sent);
}

// The phases that cancel, finish and a lock are tried in.
enum class Stage { Waiting, Confirm, Preparing, Accepted, ReceivingV2, ReceivingV1, Received, ReceivedPeerGone };

// Drives a fresh session to the given stage. ReceivingV1 and ReceivingV2 differ only in the
// version the phone offers, and both deliver 5000 bytes. ReceivedPeerGone also waits for the
// session thread to end after the phone closes, so the action that follows meets a session with no
// connection.
void reach(Harness& h, ScriptedPhone& phone, Stage stage, const Bytes& payload) {
  switch (stage) {
    case Stage::Waiting: return;
    case Stage::Confirm: handshake(h, phone); return;
    case Stage::Preparing: pair(h, phone); return;
    case Stage::Accepted:
      pair(h, phone);
      ASSERT_TRUE(offer(phone, offer_json(payload.size())));
      return;
    case Stage::ReceivingV2:
    case Stage::ReceivingV1:
      transfer_part(h, phone, payload, 5000, {static_cast<std::uint8_t>(stage == Stage::ReceivingV2 ? 2 : 1)});
      return;
    case Stage::Received:
    case Stage::ReceivedPeerGone:
      transfer_part(h, phone, payload, payload.size());
      send_end(phone, payload.size());
      ASSERT_EQ(h.wait_phase("received")["phase"], "received");
      if (stage == Stage::ReceivedPeerGone) {
        phone.close();
        h.session()->wait_thread_end(kPatience);
      }
      return;
  }
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file as bytes; a missing file gives an empty string, which differs from any
  // non-empty payload.
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(TransferSession, SeveralMiBArriveInBothVersions) {
  for (std::uint8_t version : {2, 1}) {
    SCOPED_TRACE("version " + std::to_string(version));
    Harness h(relaxed());
    // Just over 5 MiB, so the last DATA chunk is partial and the ACK count below rounds down.
    const Bytes payload = phone_sim::make_payload(5 * 1024 * 1024 + 12345, version);
    auto first = h.start();
    EXPECT_EQ(first["phase"], "waiting");
    EXPECT_EQ(first["code"].get<std::string>().size(), 122u);
    ScriptedPhone phone;
    pair(h, phone, {version});
    auto accept = offer(phone, offer_json(payload.size()));
    ASSERT_TRUE(accept);
    // Version 2 answers the offer with the byte to resume from, 0 for a fresh copy; the ACCEPT of
    // version 1 is empty.
    EXPECT_EQ(text_of(accept->body), version == 2 ? R"({"from":0})" : "");
    phone.send(MessageType::Key, as_bytes(kKey));
    send_data(phone, payload, 0, payload.size());
    send_end(phone, payload.size());
    EXPECT_EQ(h.wait_phase("received")["phase"], "received");

    // Opening hands out the key and the vault details and makes the staged file the app's picked
    // file.
    auto opened = transfer_open_received(h.app);
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)["key"], kKey);
    EXPECT_EQ((*opened)["vaultId"], "vault-1");
    EXPECT_EQ((*opened)["size"], payload.size());
    auto picked = vault::picked_info(h.states.picked_file);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->name, "incoming.corvinhall");
    EXPECT_EQ(file_text(h.staging() / "incoming.corvinhall"), text_of(payload));
    EXPECT_FALSE(transfer_open_received(h.app)) << "the key is handed out once";

    // Finishing "saved" is checked below: the phone reads DONE last and is closed, staging is
    // removed, the picked file is forgotten and the holder is empty.
    ASSERT_TRUE(transfer_finish(h.app, "saved"));
    ASSERT_TRUE(phone.closed_within(kPatience));
    std::size_t acks = 0;
    for (auto& m : phone.seen()) acks += m.type == static_cast<std::uint8_t>(MessageType::Ack);
    // Version 2 acks every 18 chunks of 61440 bytes, that is every 1105920 bytes: 5255225 /
    // 1105920 gives 4 by integer division. Version 1 never acks.
    EXPECT_EQ(acks, version == 2 ? payload.size() / 1105920 : 0u);
    EXPECT_EQ(phone.seen().back().type, static_cast<std::uint8_t>(MessageType::Done));
    EXPECT_FALSE(fs::exists(h.staging()));
    EXPECT_FALSE(vault::picked_info(h.states.picked_file));
    EXPECT_TRUE(h.state().is_null());

    auto phases = h.event_phases();
    const std::vector<std::string> expected = {"waiting",      "confirm",  "confirm", "preparing",
                                               "transferring", "received", "done"};
    EXPECT_EQ(phases, expected);
    auto events = h.events();
    // Index 2 is the second "confirm" event, the one raised by transfer_confirm.
    EXPECT_EQ(events[2]["confirmedHere"], true);
    // Progress events are throttled; the last one reports the whole copy.
    std::size_t progress = 0;
    Json last;
    for (auto& e : events)
      if (e["phase"] == "transferring") ++progress, last = e;
    // At most 12 progress events for the whole stream, so progress is throttled rather than
    // reported for each DATA.
    EXPECT_LE(progress, 12u);
    EXPECT_EQ(last["done"], payload.size());
    EXPECT_EQ(last["total"], payload.size());
  }
}

// The ACK body names the bytes received so far. 18 chunks of 61440 make 1105920, and 18 more make
// 2211840, so the chunk count restarts after each ACK.
TEST(TransferSession, FirstAckComesAfterTheEighteenthChunkAndCountRestarts) {
  Harness h;
  const Bytes payload = phone_sim::make_payload(61440 * 40);
  h.start();
  ScriptedPhone phone;
  transfer_part(h, phone, payload, 61440 * 17);
  send_data(phone, payload, 61440 * 17, 61440 * 18);
  // Had an ACK come after 17 chunks, this receive would get it with a smaller "at" and the body
  // check would fail.
  auto ack = phone.receive();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->type, static_cast<std::uint8_t>(MessageType::Ack));
  EXPECT_EQ(text_of(ack->body), R"({"at":1105920})");
  send_data(phone, payload, 61440 * 18, 61440 * 36);
  ack = phone.receive();
  ASSERT_TRUE(ack);
  EXPECT_EQ(text_of(ack->body), R"({"at":2211840})");
}

TEST(TransferSession, PeerConfirmingFirstThenLocalGoesStraightToPreparing) {
  // Nothing shows when the session has read the phone's CONFIRM, so the local confirmation follows
  // it after a pause, longer on each try, until it finds the CONFIRM read. A CONFIRM read too late
  // still leads to "preparing"; one that is lost never does.
  bool straight = false;
  // Pauses of 50, 200, 800, 3200 and 12800 ms are tried, stopping at the first that shows the
  // direct move to "preparing".
  for (Millis pause = 50ms; !straight && pause <= 12800ms; pause *= 4) {
    SCOPED_TRACE("pause of " + std::to_string(pause.count()) + " ms");
    Harness h;
    h.start();
    ScriptedPhone phone;
    handshake(h, phone);
    phone.send(MessageType::Confirm);
    std::this_thread::sleep_for(pause);
    auto s = h.state();
    // The phone's CONFIRM alone changes nothing the page sees: still "confirm", and not confirmed
    // here.
    EXPECT_EQ(s["phase"], "confirm");
    EXPECT_EQ(s["confirmedHere"], false);
    ASSERT_TRUE(transfer_confirm(h.app));
    straight = h.state()["phase"] == "preparing";
    if (!straight) ASSERT_EQ(h.wait_phase("preparing")["phase"], "preparing") << "the phone's CONFIRM was lost";
    ASSERT_TRUE(transfer_confirm(h.app)) << "a second confirmation does nothing";
    auto m = phone.receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, static_cast<std::uint8_t>(MessageType::Confirm));
    // Even when the phone confirmed first, the computer sends its own CONFIRM exactly once.
    EXPECT_FALSE(phone.receive(100ms)) << "CONFIRM is sent once";
  }
  EXPECT_TRUE(straight) << "a CONFIRM read before the local one never led straight to preparing";
}

TEST(TransferSession, VersionChoiceFromMessageOnePayload) {
  struct Case {
    std::vector<std::uint8_t> offered;
    Bytes reply;
    bool fails;
  };
  // reply is the payload of the handshake's second message as the phone reads it. Only {1} gets
  // {1, 1}; every other offer gets {2, 1}, including those the session then fails as "version":
  // one holding 0, one of only 3, and an empty one.
  const Case cases[] = {
      {{1}, {1, 1}, false},   {{1, 2}, {2, 1}, false}, {{2}, {2, 1}, false}, {{2, 1}, {2, 1}, false},
      {{0, 1}, {2, 1}, true}, {{3}, {2, 1}, true},     {{}, {2, 1}, true},
  };
  for (const auto& c : cases) {
    Harness h;
    h.start();
    ScriptedPhone phone;
    ASSERT_TRUE(phone.connect(h.port()));
    HandshakeOptions o;
    o.versions = c.offered;
    auto m2 = phone.handshake(h.state()["code"], o);
    ASSERT_TRUE(m2);
    EXPECT_EQ(*m2, c.reply);
    // Waits for the session to leave "waiting", for either "confirm" or "failed".
    auto s = h.wait_for([](const Json& s) { return s["phase"] != "waiting"; });
    EXPECT_EQ(s["phase"], c.fails ? "failed" : "confirm");
    if (c.fails) EXPECT_EQ(s["reason"], "version");
  }
}

// Every failure reason, with what the phone is told.
TEST(TransferSession, FailureReasonsAndWhatThePhoneIsTold) {
  const Bytes payload = phone_sim::make_payload(300'000);
  // Message types the phone may read last: CANCEL and FAILED, with kNone for neither.
  const std::uint8_t kNone = 0, kCancel = 2, kFail = 10;
  struct Case {
    const char* name;
    std::function<void(Harness&, ScriptedPhone&)> drive;
    std::string reason;
    bool can_resume;
    std::uint8_t told;  // the last message the phone reads, or kNone
    SessionTimeouts timeouts = relaxed();
  };
  // The one limit a case runs into is short; the others are out of reach.
  auto only = [](Millis SessionTimeouts::*limit, Millis value) {
    SessionTimeouts t = relaxed();
    t.*limit = value;
    return t;
  };
  // 300 ms, shorter than any limit in quick().
  const auto short_code = only(&SessionTimeouts::code_lifetime, Millis(300));
  const auto short_handshake = only(&SessionTimeouts::handshake, quick().handshake);
  const auto short_confirm = only(&SessionTimeouts::confirm, quick().confirm);
  const auto short_idle = only(&SessionTimeouts::idle, quick().idle);
  // Connects and writes bytes with no framing or encryption as the first thing the session reads.
  // A 0xFF 0xFF prefix followed by three bytes leaves the frame unfinished until the handshake
  // limit, and {0, 0} is an empty frame.
  auto raw_handshake = [](Bytes bytes) {
    return [bytes](Harness& h, ScriptedPhone& p) {
      ASSERT_TRUE(p.connect(h.port()));
      p.send_raw(bytes);
    };
  };
  auto bad_handshake = [](bool wrong_psk, std::string prefix) {
    return [=](Harness& h, ScriptedPhone& p) {
      ASSERT_TRUE(p.connect(h.port()));
      HandshakeOptions o;
      o.wrong_psk = wrong_psk;
      o.prologue_prefix = prefix;
      EXPECT_FALSE(p.handshake(h.state()["code"], o));
    };
  };
  auto after_pair = [&](std::function<void(Harness&, ScriptedPhone&)> then) {
    return [=](Harness& h, ScriptedPhone& p) {
      pair(h, p);
      then(h, p);
    };
  };
  auto after_offer = [&](std::function<void(Harness&, ScriptedPhone&)> then) {
    return after_pair([=](Harness& h, ScriptedPhone& p) {
      ASSERT_TRUE(offer(p, offer_json(payload.size())));
      then(h, p);
    });
  };
  auto after_key = [&](std::function<void(Harness&, ScriptedPhone&)> then) {
    return after_offer([=](Harness& h, ScriptedPhone& p) {
      p.send(MessageType::Key, as_bytes(kKey));
      then(h, p);
    });
  };
  auto bad_offer = [&](std::string json) {
    return after_pair([=](Harness&, ScriptedPhone& p) { p.send_json(MessageType::Offer, json); });
  };
  const std::string copy = "copy-0123456789abcdef";
  // Each case drives a fresh session into "failed". Cases where the phone left, stalled or sent
  // CANCEL or FAILED itself, or where the handshake never finished, are told nothing. Errors the
  // session finds in the protocol or in the copy tell the phone FAILED, and the confirm limit
  // tells it CANCEL. Only the stall and the disconnect during a version-2 transfer are resumable.
  const Case cases[] = {
      {"no phone within the code lifetime", [](Harness&, ScriptedPhone&) {}, "expired", false, kNone, short_code},
      {"phone connects and stays silent", [](Harness& h, ScriptedPhone& p) { ASSERT_TRUE(p.connect(h.port())); },
       "handshake", false, kNone, short_handshake},
      {"length prefix followed by fewer bytes", raw_handshake({0xFF, 0xFF, 1, 2, 3}), "handshake", false, kNone,
       short_handshake},
      {"empty frame in the handshake", raw_handshake({0, 0}), "handshake", false, kNone, short_handshake},
      {"random bytes in the handshake", raw_handshake(phone_sim::make_payload(200, 9)), "handshake", false, kNone,
       short_handshake},
      {"wrong pre-shared key", bad_handshake(true, "corvinhall-transfer-v1|"), "handshake", false, kNone},
      {"wrong prologue", bad_handshake(false, "corvinhall-transfer-v2|"), "handshake", false, kNone},
      {"disconnect in the handshake",
       [](Harness& h, ScriptedPhone& p) {
         ASSERT_TRUE(p.connect(h.port()));
         // Polls a predicate that never holds for 50 ms, giving the session time to begin reading
         // the handshake before the close.
         h.wait_for([](const Json&) { return false; }, 50ms);
         p.close();
       },
       "handshake", false, kNone},
      {"number never confirmed", [](Harness& h, ScriptedPhone& p) { handshake(h, p); }, "cancelled", false, kCancel,
       short_confirm},
      {"confirmed here, phone never confirms",
       [](Harness& h, ScriptedPhone& p) {
         handshake(h, p);
         ASSERT_TRUE(transfer_confirm(h.app));
       },
       "cancelled", false, kCancel, short_confirm},
      {"phone cancels", after_pair([](Harness&, ScriptedPhone& p) { p.send(MessageType::Cancel); }), "cancelled", false,
       kNone},
      {"phone fails", after_pair([](Harness&, ScriptedPhone& p) { p.send(MessageType::Failed); }), "failed", false,
       kNone},
      {"disconnect while confirming",
       [](Harness& h, ScriptedPhone& p) {
         handshake(h, p);
         // Half-closing the phone's sending side makes the session read the end of the stream
         // while it waits in "confirm".
         p.shutdown_send();
       },
       "closed", false, kNone},
      {"tampered frame", after_pair([](Harness&, ScriptedPhone& p) {
         Bytes f = p.seal(1, {});
         // One flipped bit in a sealed frame must be rejected as "protocol".
         f[3] ^= 1;
         p.send_frame(f);
       }),
       "protocol", false, kFail},
      {"replayed frame", after_pair([](Harness&, ScriptedPhone& p) {
         Bytes f = p.seal(1, {});
         // The same sealed frame twice: the second must not be accepted again.
         p.send_frame(f);
         p.send_frame(f);
       }),
       "protocol", false, kFail},
      {"reordered frames", after_pair([](Harness&, ScriptedPhone& p) {
         Bytes a = p.seal(1, {}), b = p.seal(1, {});
         // Two frames sealed in order but sent in reverse.
         p.send_frame(b);
         p.send_frame(a);
       }),
       "protocol", false, kFail},
      {"oversized garbage frame", after_pair([](Harness&, ScriptedPhone& p) { p.send_frame(Bytes(65535, 0x5A)); }),
       "protocol", false, kFail},
      {"short frame", after_pair([](Harness&, ScriptedPhone& p) { p.send_frame(Bytes(5, 1)); }), "protocol", false,
       kFail},
      {"empty frame after the handshake", after_pair([](Harness&, ScriptedPhone& p) { p.send_frame({}); }), "protocol",
       false, kFail},
      {"empty plaintext", after_pair([](Harness&, ScriptedPhone& p) { p.send_frame(p.seal_plain({})); }), "protocol",
       false, kFail},
      {"offer before both confirmed",
       [&](Harness& h, ScriptedPhone& p) {
         handshake(h, p);
         p.send_json(MessageType::Offer, offer_json(10));
       },
       "protocol", false, kFail},
      {"offer after confirming here, before the phone confirmed",
       [&](Harness& h, ScriptedPhone& p) {
         handshake(h, p);
         ASSERT_TRUE(transfer_confirm(h.app));
         ASSERT_EQ(h.wait_for([](const Json& s) { return s["confirmedHere"] == true; })["confirmedHere"], true);
         p.send_json(MessageType::Offer, offer_json(10));
       },
       "protocol", false, kFail},
      {"second offer", after_offer([](Harness&, ScriptedPhone& p) { p.send_json(MessageType::Offer, offer_json(10)); }),
       "protocol", false, kFail},
      {"done from the phone", after_pair([](Harness&, ScriptedPhone& p) { p.send(MessageType::Done); }), "protocol",
       false, kFail},
      {"ack from the phone",
       after_key([](Harness&, ScriptedPhone& p) { p.send_json(MessageType::Ack, R"({"at":1})"); }), "protocol", false,
       kFail},
      {"offer of 0 bytes", bad_offer(offer_json(0)), "protocol", false, kFail},
      {"offer of 2^53 bytes", bad_offer(offer_json(9007199254740992ull)), "protocol", false, kFail},
      {"offer of -1 bytes", bad_offer(R"({"vaultId":"v","copyId":")" + copy + R"(","bytes":-1})"), "protocol", false,
       kFail},
      {"offer of 10.5 bytes", bad_offer(R"({"vaultId":"v","copyId":")" + copy + R"(","bytes":10.5})"), "protocol",
       false, kFail},
      {"offer of 10.0 bytes", bad_offer(R"({"vaultId":"v","copyId":")" + copy + R"(","bytes":10.0})"), "protocol",
       false, kFail},
      {"offer with empty vault id", bad_offer(offer_json(10, copy, "")), "protocol", false, kFail},
      {"copy id of 15 characters", bad_offer(offer_json(10, std::string(15, 'a'))), "protocol", false, kFail},
      {"copy id of 65 characters", bad_offer(offer_json(10, std::string(65, 'a'))), "protocol", false, kFail},
      {"copy id with a dot", bad_offer(offer_json(10, "copy.0123456789abcdef")), "protocol", false, kFail},
      {"offer that is not JSON", bad_offer("{nope"), "protocol", false, kFail},
      {"offer that is not an object", bad_offer("[1]"), "protocol", false, kFail},
      {"key of 15 bytes", after_offer([](Harness&, ScriptedPhone& p) { p.send(MessageType::Key, Bytes(15, 'k')); }),
       "protocol", false, kFail},
      {"key that is not UTF-8",
       after_offer([](Harness&, ScriptedPhone& p) { p.send(MessageType::Key, Bytes(20, 0xFF)); }), "protocol", false,
       kFail},
      {"second key", after_key([](Harness&, ScriptedPhone& p) { p.send(MessageType::Key, as_bytes(kKey)); }),
       "protocol", false, kFail},
      {"end before key", after_offer([](Harness&, ScriptedPhone& p) { send_end(p, 300000); }), "protocol", false,
       kFail},
      {"data before key", after_offer([](Harness&, ScriptedPhone& p) { p.send(MessageType::Data, Bytes(10, 1)); }),
       "protocol", false, kFail},
      {"decline from the phone", after_offer([](Harness&, ScriptedPhone& p) { p.send(MessageType::Decline); }),
       "protocol", false, kFail},
      {"unknown type", after_pair([](Harness&, ScriptedPhone& p) { p.send(99); }), "protocol", false, kFail},
      {"data past the announced size", after_key([&](Harness&, ScriptedPhone& p) {
         send_data(p, payload, 0, payload.size());
         // One byte beyond the size the OFFER announced.
         p.send(MessageType::Data, Bytes(1, 1));
       }),
       "protocol", false, kFail},
      {"end whose body is not JSON", after_key([&](Harness&, ScriptedPhone& p) {
         send_data(p, payload, 0, payload.size());
         p.send(MessageType::End, as_bytes("bytes"));
       }),
       "protocol", false, kFail},
      {"end before all bytes arrived", after_key([&](Harness&, ScriptedPhone& p) {
         send_data(p, payload, 0, 1000);
         // END claiming the full size after 1000 bytes fails as "failed", not "protocol".
         send_end(p, payload.size());
       }),
       "failed", false, kFail},
      {"end with another size", after_key([&](Harness&, ScriptedPhone& p) {
         send_data(p, payload, 0, payload.size());
         send_end(p, payload.size() + 1);
       }),
       "failed", false, kFail},
      {"staging folder cannot be made", after_pair([&](Harness& h, ScriptedPhone& p) {
         // The data folder is a file: nothing can be made inside it.
         fs::remove_all(h.staging().parent_path());
         // A file where the data folder was makes staging fail once the OFFER arrives.
         std::ofstream(h.staging().parent_path()) << "in the way";
         p.send_json(MessageType::Offer, offer_json(10));
       }),
       "failed", false, kFail},
      {"phone stalls mid-transfer", after_key([&](Harness&, ScriptedPhone& p) { send_data(p, payload, 0, 70000); }),
       "closed", true, kNone, short_idle},
      {"phone stalls after the offer", after_offer([](Harness&, ScriptedPhone&) {}), "closed", false, kNone,
       short_idle},
      {"disconnect mid-transfer", after_key([&](Harness& h, ScriptedPhone& p) {
         send_data(p, payload, 0, 70000);
         // Waits until all 70000 bytes are counted, so the close finds them received and the copy
         // is kept for a resume.
         h.wait_for([](const Json& s) { return s["done"] == 70000; });
         p.close();
       }),
       "closed", true, kNone},
  };
  // Every case must end in "failed" with the expected reason and resumability.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.timeouts);
    h.start();
    ScriptedPhone phone;
    c.drive(h, phone);
    auto s = h.wait_phase("failed");
    ASSERT_EQ(s["phase"], "failed");
    EXPECT_EQ(s["reason"], c.reason);
    EXPECT_EQ(s["canResume"], c.can_resume);
    // incoming.json is the record kept beside a partial copy; it must exist exactly when canResume
    // is true.
    EXPECT_EQ(fs::exists(h.staging() / "incoming.json"), c.can_resume);
    // Only a phone that connected has messages to compare.
    if (phone.connected()) {
      EXPECT_TRUE(phone.closed_within(kPatience)) << "the connection is closed";
      std::uint8_t last = 0;
      for (auto& m : phone.seen())
        if (m.type == kCancel || m.type == kFail) last = m.type;
      EXPECT_EQ(last, c.told);
    }
    EXPECT_TRUE(h.session()->wait_thread_end(kPatience));
    // A final state never changes again and sends no further event.
    auto count = h.events().size();
    (void)transfer_confirm(h.app);
    // Together with the confirm above, a lock on a final session must raise no event and leave the
    // state as it was.
    stop_transfer_for_lock(h.app);
    EXPECT_EQ(h.events().size(), count);
    EXPECT_EQ(h.state(), s);
  }
}

// After 10 chunks of 61440 and a close, the file holds 614400 bytes. The next session offered the
// same vault, copy id and size answers ACCEPT with 614400, so the phone sends only the rest.
TEST(TransferSession, BrokenCopyResumesFromTheBytesOnDisk) {
  Harness h;
  const Bytes payload = phone_sim::make_payload(2'000'000, 3);
  h.start();
  {
    ScriptedPhone phone;
    transfer_part(h, phone, payload, 61440 * 10);
    phone.close();
    auto s = h.wait_phase("failed");
    EXPECT_EQ(s["reason"], "closed");
    EXPECT_EQ(s["canResume"], true);
  }
  EXPECT_EQ(fs::file_size(h.staging() / "incoming.corvinhall"), 61440u * 10);
  h.start();
  ScriptedPhone phone;
  pair(h, phone);
  // restarted true from the phone is reported back in the state beside resumed.
  phone.send_json(MessageType::Offer, R"({"vaultId":"vault-1","copyId":"copy-0123456789abcdef","bytes":)" +
                                          std::to_string(payload.size()) + R"(,"restarted":true})");
  auto accept = phone.receive();
  ASSERT_TRUE(accept);
  EXPECT_EQ(text_of(accept->body), R"({"from":614400})");
  auto s = h.state();
  EXPECT_EQ(s["done"], 614400);
  EXPECT_EQ(s["resumed"], true);
  EXPECT_EQ(s["restarted"], true);
  phone.send(MessageType::Key, as_bytes(kKey));
  send_data(phone, payload, 614400, payload.size());
  send_end(phone, payload.size());
  ASSERT_EQ(h.wait_phase("received")["phase"], "received");
  EXPECT_EQ(file_text(h.staging() / "incoming.corvinhall"), text_of(payload));
}

// A staged file of full size with a matching record makes ACCEPT name the whole size, so END may
// follow KEY with no DATA at all.
TEST(TransferSession, ResumableOfferWithEverythingOnDiskGoesFromKeyToEnd) {
  Harness h;
  const Bytes payload = phone_sim::make_payload(100'000, 4);
  fs::create_directories(h.staging());
  std::ofstream(h.staging() / "incoming.corvinhall", std::ios::binary) << text_of(payload);
  std::ofstream(h.staging() / "incoming.json")
      << meta_json(Meta{"vault-1", "copy-0123456789abcdef", payload.size(), now_ms() - 1000});
  h.start();
  ScriptedPhone phone;
  pair(h, phone);
  auto accept = offer(phone, offer_json(payload.size()));
  ASSERT_TRUE(accept);
  EXPECT_EQ(text_of(accept->body), R"({"from":100000})");
  EXPECT_EQ(h.state()["done"], h.state()["total"]);
  phone.send(MessageType::Key, as_bytes(kKey));
  send_end(phone, payload.size());
  EXPECT_EQ(h.wait_phase("received")["phase"], "received");
}

// Inputs at the edge of the rules that the computer takes.
TEST(TransferSession, InputsAtTheEdgeThatAreAccepted) {
  // Each case must reach "received" with the whole payload and the key it sent.
  const Bytes payload = phone_sim::make_payload(3000, 5);
  const std::string copy = "copy-0123456789abcdef";
  struct Case {
    const char* name;
    std::uint8_t version;
    std::string offer;
    std::string accept;  // the ACCEPT body
    bool restarted;
    std::string key;
    bool extra_messages;   // CONFIRM after the offer and while receiving, empty DATA bodies
    bool partial_on_disk;  // a partial copy of this vault, copy id and size is staged
  };
  // Version 1 takes an ill-formed copy id and does not resume from a matching partial copy. A
  // restarted that is not a boolean counts as false, and a 16-byte key is accepted where the
  // 15-byte one above fails.
  const Case cases[] = {
      {"version 1 ignores the copy id and never resumes", 1,
       R"({"vaultId":"vault-1","copyId":"not.an.id","bytes":3000})", "", false, kKey, false, true},
      {"restarted that is not a boolean counts as false", 2,
       R"({"vaultId":"vault-1","copyId":")" + copy + R"(","bytes":3000,"restarted":"yes"})", R"({"from":0})", false,
       kKey, false, false},
      {"restarted true", 2, R"({"vaultId":"vault-1","copyId":")" + copy + R"(","bytes":3000,"restarted":true})",
       R"({"from":0})", true, kKey, false, false},
      {"key of exactly 16 bytes", 2, offer_json(3000), R"({"from":0})", false, "0123456789abcdef", false, false},
      {"confirm again and empty data", 2, offer_json(3000), R"({"from":0})", false, kKey, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Stages 1000 bytes and a matching record, to show that version 1 starts from 0 all the same.
    if (c.partial_on_disk) {
      fs::create_directories(h.staging());
      std::ofstream(h.staging() / "incoming.corvinhall", std::ios::binary) << text_of(payload).substr(0, 1000);
      std::ofstream(h.staging() / "incoming.json") << meta_json(Meta{"vault-1", copy, 3000, now_ms() - 1000});
    }
    h.start();
    ScriptedPhone phone;
    pair(h, phone, {c.version});
    auto accept = offer(phone, c.offer);
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->type, static_cast<std::uint8_t>(MessageType::Accept));
    EXPECT_EQ(text_of(accept->body), c.accept);
    auto s = h.state();
    EXPECT_EQ(s["done"], 0);
    EXPECT_EQ(s["resumed"], false);
    EXPECT_EQ(s["restarted"], c.restarted);
    // extra_messages sends a CONFIRM after the offer, an empty DATA and a CONFIRM after KEY, and
    // an empty DATA before END; none of them may fail the session.
    if (c.extra_messages) phone.send(MessageType::Confirm);
    phone.send(MessageType::Key, as_bytes(c.key));
    if (c.extra_messages) {
      phone.send(MessageType::Data);
      phone.send(MessageType::Confirm);
    }
    // 1000-byte chunks, so the 3000 bytes arrive as three DATA messages.
    send_data(phone, payload, 0, payload.size(), 1000);
    if (c.extra_messages) phone.send(MessageType::Data);
    send_end(phone, payload.size());
    ASSERT_EQ(h.wait_phase("received")["phase"], "received");
    EXPECT_EQ(file_text(h.staging() / "incoming.corvinhall"), text_of(payload));
    auto meta = read_meta(h.staging());
    ASSERT_TRUE(meta);
    // The record keeps the copy id for version 2 only; for version 1 it is empty.
    EXPECT_EQ(meta->copy_id, c.version == 1 ? "" : copy);
    auto opened = transfer_open_received(h.app);
    ASSERT_TRUE(opened);
    EXPECT_EQ((*opened)["key"], c.key);
  }
}

// 2^53 − 1 is accepted, while 2^53 fails among the failure cases: the limit of integers a double
// holds exactly.
TEST(TransferSession, LargestAnnouncedSizeIsAccepted) {
  Harness h;
  h.start();
  ScriptedPhone phone;
  pair(h, phone);
  auto accept = offer(phone, offer_json(9'007'199'254'740'991ull));
  ASSERT_TRUE(accept);
  EXPECT_EQ(accept->type, static_cast<std::uint8_t>(MessageType::Accept));
  EXPECT_EQ(h.state()["total"], 9'007'199'254'740'991ull);
}

// Once both sides confirmed nothing limits the wait for the offer, and a
// received copy has no time limit at all.
TEST(TransferSession, NoTimeLimitOnceBothConfirmedNorOnceReceived) {
  // Confirm and idle limits short, yet long enough for the pairing before them on a busy machine.
  Harness h(SessionTimeouts{kPatience, kPatience, Millis(1500), Millis(1500)});
  const Bytes payload = phone_sim::make_payload(4000, 7);
  h.start();
  ScriptedPhone phone;
  pair(h, phone);
  // 2 s passes both 1.5 s limits while the session waits for the offer, and again below once the
  // copy is received.
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(h.state()["phase"], "preparing");
  ASSERT_TRUE(offer(phone, offer_json(payload.size())));
  phone.send(MessageType::Key, as_bytes(kKey));
  send_data(phone, payload, 0, payload.size());
  send_end(phone, payload.size());
  ASSERT_EQ(h.wait_phase("received")["phase"], "received");
  std::this_thread::sleep_for(2000ms);
  EXPECT_EQ(h.state()["phase"], "received");
  EXPECT_TRUE(transfer_open_received(h.app));
}

// A frame cut across several reads is put together; frames that arrive together are handled in order.
TEST(TransferSession, FramesCutAcrossReadsOrJoinedInOne) {
  Harness h;
  const Bytes payload = phone_sim::make_payload(5000, 8);
  h.start();
  ScriptedPhone phone;
  pair(h, phone);
  // A sealed message with its length prefix, as it travels, ready for send_raw.
  auto framed = [&](MessageType type, ByteView body) {
    return *frame(phone.seal(static_cast<std::uint8_t>(type), body));
  };
  const Bytes offer_frame = framed(MessageType::Offer, as_bytes(offer_json(payload.size())));
  // The OFFER goes out in pieces of 1, 1, 7 and the remaining bytes, 30 ms apart; the phase stays
  // "preparing" until the last piece completes the frame.
  for (auto [from, to] : {std::pair<std::size_t, std::size_t>{0, 1}, {1, 2}, {2, 9}, {9, offer_frame.size()}}) {
    phone.send_raw(ByteView(offer_frame.data() + from, to - from));
    std::this_thread::sleep_for(30ms);
    if (to < offer_frame.size()) EXPECT_EQ(h.state()["phase"], "preparing") << "nothing before the frame is whole";
  }
  auto accept = phone.receive();
  ASSERT_TRUE(accept);
  EXPECT_EQ(accept->type, static_cast<std::uint8_t>(MessageType::Accept));
  // KEY, two DATA and END go out in one write, and the session must handle all four in order.
  Bytes joined;
  for (const Bytes& f :
       {framed(MessageType::Key, as_bytes(kKey)), framed(MessageType::Data, ByteView(payload.data(), 1234)),
        framed(MessageType::Data, ByteView(payload.data() + 1234, payload.size() - 1234)),
        framed(MessageType::End, as_bytes(R"({"bytes":5000})"))})
    joined.insert(joined.end(), f.begin(), f.end());
  phone.send_raw(joined);
  ASSERT_EQ(h.wait_phase("received")["phase"], "received");
  EXPECT_EQ(file_text(h.staging() / "incoming.corvinhall"), text_of(payload));
}

// CONFIRM and DATA are ignored in "received", but 40 bytes that do not authenticate fail the
// session as "protocol" and remove the received copy.
TEST(TransferSession, ReceivedPhaseIgnoresMessagesButNotForgeries) {
  Harness h;
  h.start();
  ScriptedPhone phone;
  reach(h, phone, Stage::Received, phone_sim::make_payload(1000));
  phone.send(MessageType::Confirm);
  phone.send(MessageType::Data, Bytes(5, 1));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(h.state()["phase"], "received");
  phone.send_frame(Bytes(40, 1));
  auto s = h.wait_phase("failed");
  EXPECT_EQ(s["reason"], "protocol");
  EXPECT_FALSE(fs::exists(h.staging())) << "the received copy is removed";
}

// A failed open still uses up the key: with the file put back, a second open fails too, and the
// session stays "received".
TEST(TransferSession, OpenReceivedThatCannotPickTheFileFailsAndTheKeyIsGone) {
  Harness h;
  const Bytes payload = phone_sim::make_payload(1000);
  h.start();
  ScriptedPhone phone;
  reach(h, phone, Stage::Received, payload);
  const fs::path file = h.staging() / "incoming.corvinhall";
  fs::remove(file);
  EXPECT_EQ(transfer_open_received(h.app).error(), "failed");
  std::ofstream(file, std::ios::binary) << text_of(payload);
  EXPECT_EQ(transfer_open_received(h.app).error(), "failed") << "the key was handed to the failed call";
  EXPECT_FALSE(vault::picked_info(h.states.picked_file));
  EXPECT_EQ(h.state()["phase"], "received");
}

// After the phone leaves in "received" the session thread ends, yet open and finish still work,
// and finish reaches "done" with no phone to tell.
TEST(TransferSession, PhoneGoneAfterEndLeavesTheCopyAndFinishSendsNothing) {
  Harness h;
  h.start();
  ScriptedPhone phone;
  reach(h, phone, Stage::Received, phone_sim::make_payload(1000));
  phone.close();
  ASSERT_TRUE(h.session()->wait_thread_end(kPatience));
  EXPECT_EQ(h.state()["phase"], "received");
  ASSERT_TRUE(transfer_open_received(h.app));
  ASSERT_TRUE(transfer_finish(h.app, "saved"));
  // The holder is empty after finish, so the state is read from the session the harness kept.
  EXPECT_EQ(h.sessions.back()->state().to_json()["phase"], "done");
}

// What a cancel, finish or lock must leave; reason and can_resume are checked only for "failed",
// and staging_kept says whether the staged copy remains.
struct Outcome {
  std::string phase;  // after the action
  std::string reason;
  bool can_resume = false;
  std::uint8_t told = 0;  // CANCEL 2, FAILED 10, DONE 9, or 0
  bool staging_kept = false;
};

// Reads the session taken before the action, because cancel and finish empty the holder. For a
// connected phone it waits for the close and compares the last CANCEL, DONE or FAILED seen; in
// "received" the connection stays open, so that check and the thread end are skipped.
void check(Harness& h, ScriptedPhone& phone, const std::shared_ptr<TransferSession>& s, const Outcome& o) {
  auto st = s->state().to_json();
  EXPECT_EQ(st["phase"], o.phase);
  if (o.phase == "failed") {
    EXPECT_EQ(st["reason"], o.reason);
    EXPECT_EQ(st["canResume"], o.can_resume);
  }
  if (phone.connected() && o.phase != "received") {
    EXPECT_TRUE(phone.closed_within(kPatience));
    std::uint8_t last = 0;
    for (auto& m : phone.seen())
      if (m.type == 2 || m.type == 9 || m.type == 10) last = m.type;
    EXPECT_EQ(last, o.told);
  }
  EXPECT_EQ(fs::exists(h.staging() / "incoming.corvinhall"), o.staging_kept);
  if (o.phase != "received") EXPECT_TRUE(s->wait_thread_end(kPatience)) << "the session thread stops";
}

TEST(TransferSession, LockInEachPhase) {
  const Bytes payload = phone_sim::make_payload(20000);
  struct Case {
    Stage stage;
    Outcome outcome;
  };
  // Paired phones in "confirm" and "preparing" are told CANCEL, and after an ACCEPT the lock
  // closes silently. Only version 2 with bytes received is kept for a resume, and a received copy
  // stays untouched.
  const Case cases[] = {
      {Stage::Waiting, {"failed", "cancelled", false, 0, false}},
      {Stage::Confirm, {"failed", "cancelled", false, 2, false}},
      {Stage::Preparing, {"failed", "cancelled", false, 2, false}},
      {Stage::Accepted, {"failed", "closed", false, 0, false}},
      {Stage::ReceivingV2, {"failed", "closed", true, 0, true}},
      {Stage::ReceivingV1, {"failed", "closed", false, 0, false}},
      {Stage::Received, {"received", "", false, 0, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stage));
    Harness h;
    h.start();
    ScriptedPhone phone;
    reach(h, phone, c.stage, payload);
    auto s = h.session();
    lock_teardown(h.app);
    check(h, phone, s, c.outcome);
    EXPECT_EQ(h.session(), s) << "the session stays in its holder";
    // The key also survives the lock.
    if (c.stage == Stage::Received) {
      auto opened = transfer_open_received(h.app);
      ASSERT_TRUE(opened);
      EXPECT_EQ((*opened)["key"], kKey);
    }
  }
}

TEST(TransferSession, CancelAndFinishInEachPhase) {
  const Bytes payload = phone_sim::make_payload(20000);
  struct Case {
    const char* name;
    Stage stage;
    std::function<Result<Json, std::string>(App&)> action;
    Outcome outcome;
  };
  auto cancel = [](App& a) { return transfer_cancel(a); };
  auto finish = [](std::string o) { return [o](App& a) { return transfer_finish(a, o); }; };
  // Cancel always ends "cancelled", with CANCEL to a connected phone, and removes the copy. Finish
  // "saved" on a received copy sends DONE, and "cancelled" acts as cancel. Any other word, the
  // empty one included, ends "failed" with FAILED, and a finish before the copy arrived acts as
  // cancel.
  const Case cases[] = {
      {"cancel while waiting", Stage::Waiting, cancel, {"failed", "cancelled", false, 0, false}},
      {"cancel while confirming", Stage::Confirm, cancel, {"failed", "cancelled", false, 2, false}},
      {"cancel while receiving", Stage::ReceivingV2, cancel, {"failed", "cancelled", false, 2, false}},
      {"cancel a received copy", Stage::Received, cancel, {"failed", "cancelled", false, 2, false}},
      {"finish saved", Stage::Received, finish("saved"), {"done", "", false, 9, false}},
      {"finish cancelled", Stage::Received, finish("cancelled"), {"failed", "cancelled", false, 2, false}},
      {"finish with another word", Stage::Received, finish("oops"), {"failed", "failed", false, 10, false}},
      {"finish with an empty word", Stage::Received, finish(""), {"failed", "failed", false, 10, false}},
      {"finish after the phone left", Stage::ReceivedPeerGone, finish("saved"), {"done", "", false, 0, false}},
      {"finish before the copy arrived stops the session",
       Stage::ReceivingV2,
       finish("saved"),
       {"failed", "cancelled", false, 2, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.start();
    ScriptedPhone phone;
    reach(h, phone, c.stage, payload);
    auto s = h.session();
    auto r = c.action(h.app);
    ASSERT_TRUE(r);
    // Every action answers null and empties the holder.
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(h.state().is_null()) << "the holder is empty";
    check(h, phone, s, c.outcome);
  }
}

TEST(TransferSession, StartWhileReceivingCancelsTheOldSessionFirst) {
  Harness h;
  const Bytes payload = phone_sim::make_payload(20000);
  h.start();
  ScriptedPhone phone;
  transfer_part(h, phone, payload, 5000);
  auto old = h.session();
  // The event count before the new start, so that the next two events can be found by index.
  auto before = h.events().size();
  auto fresh = h.start();
  EXPECT_EQ(fresh["phase"], "waiting");
  EXPECT_NE(h.session(), old);
  auto events = h.events();
  // The old session's "cancelled" failure comes first, then a "waiting" event equal to the answer
  // start returns.
  ASSERT_GE(events.size(), before + 2);
  EXPECT_EQ(events[before]["phase"], "failed");
  EXPECT_EQ(events[before]["reason"], "cancelled");
  EXPECT_EQ(events[before + 1], fresh) << "the page gets 'waiting' before the answer, with the same state";
  EXPECT_TRUE(phone.closed_within(kPatience));
  EXPECT_EQ(phone.seen().back().type, 2);
  EXPECT_FALSE(fs::exists(h.staging()));
}

TEST(TransferSession, SecondPhoneIsRefusedOnceOneIsAccepted) {
  Harness h;
  h.start();
  ScriptedPhone first;
  handshake(h, first);
  // Once a phone is accepted the session stops listening, so the port is no longer one this
  // process listens on.
  EXPECT_FALSE(test::this_process_listens_on(h.port())) << "the system refuses a second phone";
}

TEST(TransferSession, PoisonedHolderAnswersFailedAndIsSkippedByLockAndExit) {
  Harness h;
  h.start();
  auto s = h.session();
  // With the holder poisoned, every command answers "failed", yet finish still forgets the picked
  // file, and lock and exit leave the session as it was.
  h.states.transfer.poison();
  std::ofstream(h.tmp.path() / "b.corvinhall") << "x";
  ASSERT_TRUE(vault::pick_backup_path(h.states.picked_file, h.tmp.path() / "b.corvinhall"));
  EXPECT_EQ(transfer_start(h.app, h.options).error(), "failed");
  EXPECT_EQ(transfer_state(h.app).error(), "failed");
  EXPECT_EQ(transfer_confirm(h.app).error(), "failed");
  EXPECT_EQ(transfer_cancel(h.app).error(), "failed");
  EXPECT_EQ(transfer_open_received(h.app).error(), "failed");
  EXPECT_EQ(transfer_finish(h.app, "saved").error(), "failed");
  EXPECT_FALSE(vault::picked_info(h.states.picked_file)) << "finish forgets the picked file all the same";
  stop_transfer_for_lock(h.app);
  cancel_transfer_at_exit(h.app);
  EXPECT_EQ(s->state().to_json()["phase"], "waiting");
  // The holder can no longer reach this session, so it is cancelled directly for the harness's
  // thread check.
  s->cancel();
}

TEST(TransferSession, CommandsWithoutASession) {
  Harness h;
  // With no session, state, confirm and cancel answer null, open fails and finish still forgets
  // the picked file.
  EXPECT_TRUE(transfer_state(h.app)->is_null());
  EXPECT_TRUE(transfer_confirm(h.app)->is_null());
  EXPECT_TRUE(transfer_cancel(h.app)->is_null());
  EXPECT_EQ(transfer_open_received(h.app).error(), "failed");
  std::ofstream(h.tmp.path() / "b.corvinhall") << "x";
  ASSERT_TRUE(vault::pick_backup_path(h.states.picked_file, h.tmp.path() / "b.corvinhall"));
  EXPECT_TRUE(transfer_finish(h.app, "saved")->is_null());
  EXPECT_FALSE(vault::picked_info(h.states.picked_file)) << "finish forgets the picked file without a session too";
  // Start fails "no-network" for an empty address list and for one with only a public address,
  // leaving no session and raising no event.
  h.options.addresses = [] { return std::vector<Ipv4>{}; };
  EXPECT_EQ(transfer_start(h.app, h.options).error(), "no-network");
  h.options.addresses = [] { return std::vector<Ipv4>{{8, 8, 8, 8}}; };
  EXPECT_EQ(transfer_start(h.app, h.options).error(), "no-network");
  EXPECT_TRUE(transfer_state(h.app)->is_null());
  EXPECT_TRUE(h.events().empty());
}

TEST(TransferSession, StartWithoutADataFolderFails) {
  Harness h;
  // A platform with no data folder, so start has nowhere to stage.
  fakes::FakePlatform none(std::nullopt);
  App app{h.t.context, h.states, none.platform, h.t.runtime};
  EXPECT_EQ(transfer_start(app, h.options).error(), "failed");
}

TEST(TransferSession, ExitTakesTheSessionOutAndCancelsIt) {
  Harness h;
  h.start();
  ScriptedPhone phone;
  handshake(h, phone);
  auto s = h.session();
  // on_exit takes the session out of the holder and cancels it, so the paired phone reads CANCEL
  // last.
  on_exit(h.app);
  EXPECT_FALSE(h.session());
  EXPECT_EQ(s->state().to_json()["reason"], "cancelled");
  EXPECT_TRUE(phone.closed_within(kPatience));
  EXPECT_EQ(phone.seen().back().type, 2);
}

TEST(TransferSession, TwoSessionsNeverShareKeys) {
  Harness h;
  // Each start makes fresh keys; the first code used against the second session's port must fail
  // the handshake.
  auto a = phone_sim::parse_pairing(h.start()["code"]);
  auto b = phone_sim::parse_pairing(h.start()["code"]);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->public_key, b->public_key);
  EXPECT_NE(a->psk, b->psk);
  // The earlier code does not open the new session.
  ScriptedPhone phone;
  ASSERT_TRUE(phone.connect(b->port));
  EXPECT_FALSE(phone.handshake(a->text));
  EXPECT_EQ(h.wait_phase("failed")["reason"], "handshake");
}

TEST(TransferSession, SetupSweepAndExpiryInTheCode) {
  Harness h;
  auto s = h.start();
  auto p = phone_sim::parse_pairing(s["code"]);
  ASSERT_TRUE(p);
  // The code carries expiry in whole seconds, rounded up from expiresAt in milliseconds; e.g. 1500
  // ms gives (1500 + 999) / 1000 = 2.
  EXPECT_EQ(p->expiry, (s["expiresAt"].get<std::uint64_t>() + 999) / 1000);
  EXPECT_EQ(p->port, h.port());
  EXPECT_EQ(p->addresses, (std::vector<Ipv4>{{192, 168, 1, 20}}));
  (void)transfer_cancel(h.app);
  fs::create_directories(h.staging());
  // A staging folder without incoming.json is removed by the sweep.
  sweep_transfer_staging(h.app);
  EXPECT_FALSE(fs::exists(h.staging())) << "a folder without a record is stale";
}

}  // namespace
}  // namespace corvinhall::phone

namespace corvinhall::phone {
namespace {

// Sockets and staging files never leak into a program the host starts.
std::vector<std::string> inheritable_fds(const fs::path& staging) {
  std::vector<std::string> out;
  // Lists descriptor targets that are sockets or lie under staging and lack FD_CLOEXEC; the
  // iterator's own descriptor points into /proc and is never counted.
  for (auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = fs::read_symlink(entry.path(), ec).string();
    // rfind with position 0 is a prefix test.
    bool ours = target.rfind("socket:", 0) == 0 || target.rfind(staging.string(), 0) == 0;
    int fd = std::stoi(entry.path().filename().string());
    int flags = ::fcntl(fd, F_GETFD);
    // A descriptor that closed after the listing gives flags below 0 and is skipped.
    if (ours && flags >= 0 && (flags & FD_CLOEXEC) == 0) out.push_back(target);
  }
  return out;
}

TEST(TransferSession, SocketsAndFilesAreCloseOnExec) {
  Harness h;
  h.start();
  // Checked with only the listener open, then with the connection and a partial payload file open
  // as well.
  EXPECT_EQ(inheritable_fds(h.staging()), std::vector<std::string>{}) << "listener";
  ScriptedPhone phone;
  transfer_part(h, phone, phone_sim::make_payload(10000), 5000);
  EXPECT_EQ(inheritable_fds(h.staging()), std::vector<std::string>{}) << "connection, its duplicate, the payload";
}

}  // namespace
}  // namespace corvinhall::phone

namespace corvinhall::phone {
namespace {

// Cancel and lock land in the middle of a fast stream of DATA from a phone
// that never reads what the computer sends.
TEST(TransferSession, CancelAndLockInTheMiddleOfAFastStreamEndPromptly) {
  // An offer of 2^40 bytes never completes on its own, and the phone never reads, so the
  // computer's sends to it can block.
  for (bool lock : {false, true}) {
    SCOPED_TRACE(lock ? "lock" : "cancel");
    Harness h(relaxed());
    h.start();
    ScriptedPhone phone;
    const Bytes chunk = phone_sim::make_payload(65000);
    const std::uint64_t total = 1ull << 40;
    pair(h, phone);
    ASSERT_TRUE(offer(phone, offer_json(total)));
    phone.send(MessageType::Key, as_bytes(kKey));
    std::thread sender([&] {
      // Up to 4000 chunks of 65000 bytes; the loop stops once the phone is no longer connected.
      for (int i = 0; i < 4000 && phone.connected(); ++i) phone.send(MessageType::Data, chunk);
    });
    // Over 20 MB received, so the command lands in the middle of the stream.
    h.wait_for([](const Json& s) { return s["done"] > 20'000'000; });
    auto s = h.session();
    auto t = std::chrono::steady_clock::now();
    if (lock) stop_transfer_for_lock(h.app);
    else (void)transfer_cancel(h.app);
    auto took = std::chrono::steady_clock::now() - t;
    EXPECT_LT(took, 5000ms) << "well inside the ten-second send time-out";
    auto st = s->state().to_json();
    EXPECT_EQ(st["reason"], lock ? "closed" : "cancelled");
    // A lock keeps the copy for a resume, while cancel removes it.
    EXPECT_EQ(st["canResume"], lock);
    EXPECT_EQ(fs::exists(h.staging()), lock);
    EXPECT_TRUE(s->wait_thread_end(kPatience));
    // After a half-close the phone's further writes fail, so the sender ends and can be joined.
    phone.shutdown_send();
    sender.join();
  }
}

}  // namespace
}  // namespace corvinhall::phone

namespace corvinhall::phone {
namespace {

// Members in the order the page is promised: "phase" first, then the variant's own.
TEST(TransferState, JsonMembersInDocumentedOrder) {
  using P = TransferState::Phase;
  // Builds a state of the given phase with the fields fill sets; all others stay at their
  // defaults.
  auto make = [](P phase, auto&& fill) {
    TransferState s;
    s.phase = phase;
    fill(s);
    return s;
  };
  auto none = [](TransferState&) {};
  struct Case {
    TransferState state;
    const char* json;
  };
  // "transferring" always carries restarted, here false by default; the other phases show only
  // their own members.
  const Case cases[] = {
      {make(P::Waiting, [](TransferState& s) { s.code = "c", s.expires_at = 5; }),
       R"({"phase":"waiting","code":"c","expiresAt":5})"},
      {make(P::Confirm, [](TransferState& s) { s.number = "000042", s.confirmed_here = true; }),
       R"({"phase":"confirm","number":"000042","confirmedHere":true})"},
      {make(P::Preparing, none), R"({"phase":"preparing"})"},
      {make(P::Transferring, [](TransferState& s) { s.done = 1, s.total = 2, s.resumed = true; }),
       R"({"phase":"transferring","done":1,"total":2,"resumed":true,"restarted":false})"},
      {make(P::Received, none), R"({"phase":"received"})"},
      {make(P::Done, none), R"({"phase":"done"})"},
      {make(P::Failed, [](TransferState& s) { s.reason = "closed", s.can_resume = true; }),
       R"({"phase":"failed","reason":"closed","canResume":true})"},
  };
  // dump() compares text, so member order counts.
  for (const auto& c : cases) EXPECT_EQ(c.state.to_json().dump(), c.json);
}

// The notifier runs under the session's mutex. Holding it there stands in for
// the thread being stuck in a send to a phone that stopped reading.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // Decides from each notified state whether the caller is held.
  std::function<bool(const TransferState&)> when;
  // held records that some caller was held; open, once set by release, lets every present and
  // later caller through.
  bool held = false, open = false;

  void notify(const TransferState& s) { hold(when(s)); }
  // Holds the caller until release() when `now`.
  void hold(bool now) {
    std::unique_lock<std::mutex> l(mu);
    // Returns at once after release or when now is false.
    if (open || !now) return;
    held = true;
    // Wakes wait_held before this caller blocks.
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  // True once a caller is held, false if limit passes first.
  bool wait_held(Millis limit) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, limit, [&] { return held; });
  }
  void release() {
    std::lock_guard<std::mutex> l(mu);
    open = true;
    cv.notify_all();
  }
};

// Polls the session's own state every 2 ms for up to kPatience; unlike Harness::wait_for it
// returns nullopt when it runs out.
std::optional<TransferState> wait_session(TransferSession& s, TransferState::Phase phase) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  do {
    auto st = s.state();
    if (st.phase == phase) return st;
    std::this_thread::sleep_for(2ms);
  } while (std::chrono::steady_clock::now() < until);
  return std::nullopt;
}

// Both sides confirm on a session made without the commands.
void pair_direct(TransferSession& session, ScriptedPhone& phone) {
  ASSERT_TRUE(phone.connect(session.port()));
  ASSERT_TRUE(phone.handshake(session.state().code));
  ASSERT_TRUE(wait_session(session, TransferState::Phase::Confirm));
  // confirm() sends the computer's CONFIRM, which the phone reads before sending its own.
  session.confirm();
  ASSERT_TRUE(phone.receive());
  phone.send(MessageType::Confirm);
  ASSERT_TRUE(wait_session(session, TransferState::Phase::Preparing));
}

TEST(TransferSession, ProgressEventsComeAQuarterSecondApartAndTheLastAlways) {
  using Clock = std::chrono::steady_clock;
  struct Seen {
    Clock::time_point at;
    TransferState state;
  };
  // The notifier may run on the session's thread while the test reads, so the log is shared
  // through pointers under its own mutex.
  auto mu = std::make_shared<std::mutex>();
  auto seen = std::make_shared<std::vector<Seen>>();
  phone_sim::TempDir tmp;
  auto started = TransferSession::start(tmp.path() / "transfer-incoming", {{192, 168, 1, 20}}, relaxed(),
                                        [mu, seen](const TransferState& s) {
                                          std::lock_guard<std::mutex> l(*mu);
                                          seen->push_back({Clock::now(), s});
                                        });
  ASSERT_TRUE(started);
  auto session = *started;
  ScriptedPhone phone;
  pair_direct(*session, phone);
  const Bytes payload = phone_sim::make_payload(40'000, 9);
  ASSERT_TRUE(offer(phone, offer_json(payload.size())));
  phone.send(MessageType::Key, as_bytes(kKey));
  const auto began = Clock::now();
  // 40 DATA messages of 1000 bytes, 25 ms apart, stretch the stream over about a second.
  for (std::size_t at = 0; at < payload.size(); at += 1000) {
    phone.send(MessageType::Data, ByteView(payload.data() + at, 1000));
    std::this_thread::sleep_for(25ms);
  }
  send_end(phone, payload.size());
  ASSERT_TRUE(wait_session(*session, TransferState::Phase::Received));
  const auto lasted = Clock::now() - began;
  std::vector<Seen> progress;
  {
    std::lock_guard<std::mutex> l(*mu);
    // Reports with done 0, made before any DATA, are left out.
    for (const auto& e : *seen)
      if (e.state.phase == TransferState::Phase::Transferring && e.state.done > 0) progress.push_back(e);
  }
  // At most one report per 250 ms of the stream plus two; e.g. a stream that lasted 1.1 s allows
  // 1100 / 250 = 4, plus 2, that is 6.
  ASSERT_GE(progress.size(), 3u) << "a one-second stream reports progress on the way";
  // A quarter second between reports, and the last: as many as the stream lasted, however slowly it ran.
  EXPECT_LE(progress.size(), static_cast<std::size_t>(lasted / 250ms) + 2);
  EXPECT_EQ(progress.back().state.done, payload.size()) << "the last piece is always reported";
  // Every gap but the last is checked, since the final report may follow the one before at once;
  // 230 ms leaves slack below a quarter second.
  for (std::size_t i = 1; i + 1 < progress.size(); ++i)
    EXPECT_GE(progress[i].at - progress[i - 1].at, 230ms) << "event " << i;
  // The session's thread must not outlive the test, which would race the crypto library's clean-up at exit.
  session->cancel();
  // Cancel ends the thread first.
  EXPECT_TRUE(session->wait_thread_end(kPatience));
}

// A cancel or lock that finds the thread holding the session cuts the
// connection, so the thread's send fails at once. After a lock that failure
// ends the session as "closed", resumable when bytes of a version-2 copy
// arrived; a cancel still ends it "cancelled" and removes the copy.
TEST(TransferSession, EndingWhileTheThreadIsHeldUpCutsTheConnection) {
  const Bytes payload = phone_sim::make_payload(1'048'576, 6);  // the last DATA also brings an ACK
  struct Case {
    const char* name;
    bool at_last_data;  // held before the ACK; otherwise before the ACCEPT
    bool lock;
    bool can_resume;
  };
  const Case cases[] = {
      {"cancel while the accept is held up", false, false, false},
      {"lock while the accept is held up", false, true, false},
      {"cancel while an ack is held up", true, false, false},
      {"lock while an ack is held up", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    phone_sim::TempDir tmp;
    const fs::path staging = tmp.path() / "transfer-incoming";
    auto gate = std::make_shared<Gate>();
    // Holds the thread at its first "transferring" notice, before the ACCEPT goes out, or, with
    // at_last_data, at the notice reporting every byte.
    gate->when = [&](const TransferState& s) {
      return s.phase == TransferState::Phase::Transferring && (!c.at_last_data || s.done == payload.size());
    };
    auto started = TransferSession::start(staging, {{192, 168, 1, 20}}, relaxed(),
                                          [gate](const TransferState& s) { gate->notify(s); });
    ASSERT_TRUE(started);
    auto session = *started;
    ScriptedPhone phone;
    pair_direct(*session, phone);
    phone.send_json(MessageType::Offer, offer_json(payload.size()));
    // Only the ack cases read the ACCEPT and send KEY and all the data.
    if (c.at_last_data) {
      ASSERT_TRUE(phone.receive());
      phone.send(MessageType::Key, as_bytes(kKey));
      send_data(phone, payload, 0, payload.size());
    }
    ASSERT_TRUE(gate->wait_held(kPatience));
    auto asked = std::async(std::launch::async, [&] { return session->state().phase; });
    // Done while the thread is still held: a read that waited for it would never be.
    const bool prompt = asked.wait_for(kPatience) == std::future_status::ready;
    EXPECT_TRUE(prompt) << "the state is read without waiting for the thread";
    // Lock or cancel runs on its own thread, as it may wait for the held thread; the connection
    // must be cut before the release.
    std::thread ender([&] { c.lock ? session->on_lock() : session->cancel(); });
    EXPECT_TRUE(phone.closed_within(kPatience)) << "the connection is cut while the thread still holds the session";
    gate->release();
    ender.join();
    if (prompt) EXPECT_EQ(asked.get(), TransferState::Phase::Transferring);
    auto st = session->state();
    EXPECT_EQ(st.phase, TransferState::Phase::Failed);
    EXPECT_EQ(st.reason, c.lock ? "closed" : "cancelled");
    EXPECT_EQ(st.can_resume, c.can_resume);
    // Resumable only for the lock after every byte of the version-2 copy arrived, with the whole
    // payload on disk.
    EXPECT_EQ(fs::exists(staging / "incoming.json"), c.can_resume);
    std::error_code ec;
    if (c.can_resume) EXPECT_EQ(fs::file_size(staging / "incoming.corvinhall", ec), payload.size());
    EXPECT_TRUE(session->wait_thread_end(kPatience));
  }
}

}  // namespace
}  // namespace corvinhall::phone

namespace corvinhall::phone {
namespace {

// Once the copy is complete the thread sends nothing more, so a lock that has
// to wait for it (a slow flush of a large copy to disk) must not cut the
// connection: the received copy stays and the phone still hears DONE.
TEST(TransferSession, LockWaitingForTheFinalFlushLeavesTheConnection) {
  const Bytes payload = phone_sim::make_payload(5000, 10);
  phone_sim::TempDir tmp;
  auto gate = std::make_shared<Gate>();
  // Holds the thread at its "received" notice, after the copy is complete.
  gate->when = [](const TransferState& s) { return s.phase == TransferState::Phase::Received; };
  auto started = TransferSession::start(tmp.path() / "transfer-incoming", {{192, 168, 1, 20}}, relaxed(),
                                        [gate](const TransferState& s) { gate->notify(s); });
  ASSERT_TRUE(started);
  auto session = *started;
  ScriptedPhone phone;
  pair_direct(*session, phone);
  ASSERT_TRUE(offer(phone, offer_json(payload.size())));
  phone.send(MessageType::Key, as_bytes(kKey));
  send_data(phone, payload, 0, payload.size());
  send_end(phone, payload.size());
  ASSERT_TRUE(gate->wait_held(kPatience));
  std::thread locker([&] { session->on_lock(); });
  // For 1.5 s the connection stays open while the lock waits for the thread.
  EXPECT_FALSE(phone.closed_within(1500ms)) << "the lock waits without cutting the connection";
  gate->release();
  locker.join();
  EXPECT_EQ(session->state().phase, TransferState::Phase::Received);
  ASSERT_TRUE(session->take_received());
  session->finish(FinishOutcome::Saved);
  auto done = phone.receive();
  ASSERT_TRUE(done);
  // The phone still reads DONE after the lock.
  EXPECT_EQ(done->type, static_cast<std::uint8_t>(MessageType::Done));
  EXPECT_TRUE(session->wait_thread_end(kPatience));
}

}  // namespace
}  // namespace corvinhall::phone

namespace corvinhall::phone {
namespace {

// Receiving with the thread inside a payload write that the disk holds up.
enum class HeldAt {
  Data,        // a write with bytes of the copy
  Stall,       // the last write before a copy is kept for resuming (the phone stayed silent past the idle limit)
  FinalFlush,  // the last write before a complete copy is flushed
};

// Builds a harness whose payload writer passes through disk, lets the first writes through, arms
// it and sets off the write to hold, then waits until the thread is inside it.
struct HeldWrite {
  // Stands in front of the disk: once armed, such a payload write waits for release.
  std::shared_ptr<Gate> disk = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<bool>> armed = std::make_shared<std::atomic<bool>>(false);
  Harness h;
  ScriptedPhone phone;
  std::shared_ptr<TransferSession> session;
  const Bytes payload = phone_sim::make_payload(20000, 12);

  // The stall needs quick()'s short idle limit for the phone's silence to end the transfer.
  explicit HeldWrite(HeldAt at = HeldAt::Data) : h(at == HeldAt::Stall ? quick() : relaxed()) {
    auto empty_writes = std::make_shared<std::atomic<int>>(0);
    h.options.payload_writer = [disk = disk, armed = armed, empty_writes, at](int fd,
                                                                              std::span<const ByteView> pieces) {
      // Every read's bytes are written at once, so the writes without bytes are the
      // stall's, and END's two: the data before END is handled, then the final flush.
      const bool empty = pieces.empty() && *armed;
      // With FinalFlush the counter advances only on armed empty writes, because && stops at a
      // false empty, and the second of them is held.
      const bool hold = at == HeldAt::Data    ? *armed && !pieces.empty()
                        : at == HeldAt::Stall ? empty
                                              : empty && ++*empty_writes == 2;
      disk->hold(hold);
      // Once released, the write goes through unchanged.
      return write_all_vectored(fd, pieces);
    };
    h.start();
    // transfer_part runs unarmed, so its writes pass; with FinalFlush it delivers the whole
    // payload there.
    transfer_part(h, phone, payload, at == HeldAt::FinalFlush ? payload.size() : 5000);
    session = h.session();
    *armed = true;
    // 7000 more bytes, whose write is held.
    if (at == HeldAt::Data) send_data(phone, payload, 5000, 12000);
    if (at == HeldAt::FinalFlush) send_end(phone, payload.size());
    EXPECT_TRUE(disk->wait_held(kPatience));
  }
  // Releasing here keeps a held thread from outliving the test.
  ~HeldWrite() { disk->release(); }

  // Ended as `reason`, not resumable, with nothing left of the copy.
  void expect_ended(const char* reason) {
    auto st = session->state();
    EXPECT_EQ(st.phase, TransferState::Phase::Failed);
    EXPECT_EQ(st.reason, reason);
    EXPECT_FALSE(st.can_resume);
    EXPECT_FALSE(fs::exists(h.staging()));
  }
};

// A command that ends the session does not wait for the disk: the phone hears
// CANCEL, the session ends as the command says and the copy is gone, also
// once the held write has finished.
TEST(TransferSession, EndingWhileAWriteIsHeldUpTellsThePhoneAndRemovesTheCopy) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> action;
  };
  // Each action ends the old session as "cancelled", whether bytes were being written or a stalled
  // copy was being kept.
  const Case cases[] = {
      {"cancel", [](Harness& h) { EXPECT_TRUE(transfer_cancel(h.app)); }},
      {"a new start", [](Harness& h) { EXPECT_EQ(h.start()["phase"], "waiting"); }},
      {"finish before the copy arrived", [](Harness& h) { EXPECT_TRUE(transfer_finish(h.app, "saved")); }},
  };
  for (bool at_stall : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (at_stall ? " while a stalled copy is kept" : " while bytes are written"));
      HeldWrite w(at_stall ? HeldAt::Stall : HeldAt::Data);
      auto ended = std::async(std::launch::async, [&] { c.action(w.h); });
      // Done while the disk still holds the write: a command that waited for it would never be.
      EXPECT_EQ(ended.wait_for(kPatience), std::future_status::ready) << "the command waits for the disk";
      EXPECT_TRUE(w.phone.closed_within(kPatience));
      const auto& seen = w.phone.seen();
      EXPECT_EQ(seen.empty() ? 0 : seen.back().type, static_cast<std::uint8_t>(MessageType::Cancel))
          << "the phone is told";
      // Checked twice, while the write is held and after it finished, so the late write must not
      // bring the copy back.
      w.expect_ended("cancelled");
      w.disk->release();
      ended.wait();
      EXPECT_TRUE(w.session->wait_thread_end(kPatience));
      w.expect_ended("cancelled");
    }
  }
}

// A lock keeps what arrived for a resume when a held write goes on within its
// wait: every received byte is then on disk.
TEST(TransferSession, LockDuringAHeldUpWriteKeepsEveryReceivedByte) {
  HeldWrite w;
  // The write is released at once, within the lock's wait, so all 12000 bytes reach the disk and
  // the copy is resumable.
  std::thread locker([&] { stop_transfer_for_lock(w.h.app); });
  w.disk->release();
  locker.join();
  auto st = w.session->state();
  EXPECT_EQ(st.phase, TransferState::Phase::Failed);
  EXPECT_EQ(st.reason, "closed");
  EXPECT_TRUE(st.can_resume);
  // 5000 bytes from transfer_part and 7000 from the held write.
  EXPECT_EQ(file_text(w.h.staging() / "incoming.corvinhall"),
            text_of(Bytes(w.payload.begin(), w.payload.begin() + 12000)));
  EXPECT_TRUE(w.session->wait_thread_end(kPatience));
}

// A lock does not wait long for a disk that holds the thread up: it goes on
// within about a second. A transfer under way then ends "closed" without
// keeping a copy whose bytes may never reach the disk, quietly; a complete
// copy is left to arrive.
TEST(TransferSession, LockDuringAWriteHeldUpLongGoesOnWithoutIt) {
  for (HeldAt at : {HeldAt::Data, HeldAt::Stall, HeldAt::FinalFlush}) {
    SCOPED_TRACE(at == HeldAt::Data    ? "bytes being written"
                 : at == HeldAt::Stall ? "a stalled copy being kept"
                                       : "a complete copy being flushed");
    HeldWrite w(at);
    // Messages heard before the lock, to show that the lock tells the phone nothing.
    const auto heard = w.phone.seen().size();
    auto locked = std::async(std::launch::async, [&] { stop_transfer_for_lock(w.h.app); });
    // Done while the disk still holds the write: a lock that waited for it would never be.
    EXPECT_EQ(locked.wait_for(kPatience), std::future_status::ready) << "the lock waits for the disk";
    // A complete copy being flushed is left alone: "transferring" while the write is held, then
    // "received" after release.
    if (at == HeldAt::FinalFlush) {
      EXPECT_EQ(w.session->state().phase, TransferState::Phase::Transferring);
    } else {
      w.expect_ended("closed");
      EXPECT_TRUE(w.phone.closed_within(kPatience));
      EXPECT_EQ(w.phone.seen().size(), heard) << "the phone is not told";
    }
    w.disk->release();
    locked.wait();
    if (at == HeldAt::FinalFlush) {
      EXPECT_EQ(w.h.wait_phase("received")["phase"], "received");
      EXPECT_EQ(file_text(w.h.staging() / "incoming.corvinhall"), text_of(w.payload));
      // Finish then still tells the phone DONE.
      EXPECT_TRUE(transfer_finish(w.h.app, "saved"));
      auto done = w.phone.receive();
      ASSERT_TRUE(done);
      EXPECT_EQ(done->type, static_cast<std::uint8_t>(MessageType::Done));
    } else {
      EXPECT_TRUE(w.session->wait_thread_end(kPatience));
      w.expect_ended("closed");
    }
  }
}

}  // namespace
}  // namespace corvinhall::phone

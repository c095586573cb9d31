/*
 * Tests the clipboard guard commands clipboard_write_secret and clipboard_clear_if_ours against a
 * fake clipboard. The guard keeps only a SHA-256 digest of the last secret it wrote. A clear
 * compares the clipboard's current text with that digest, clears only on a match, and forgets the
 * digest either way. The tests replay step sequences through the commands, call write_secret and
 * clear_if_ours directly on the shared state, and inject clipboard failures and a poisoned lock.
 * They also race writers against clearers, and the fake reports any use off its own thread.
 */
#include "app/clipboard_guard.h"

#include <gtest/gtest.h>

#include <thread>

#include "desktop_harness.h"

namespace corvinhall {
namespace {

using testing::Harness;
using testing::reply_json;

// One step of a clipboard sequence and what it must answer.
struct Step {
  // Write and Clear go through the commands. Other and Empty change the fake clipboard behind the
  // guard's back, as another program would.
  enum Op { Write, Other, Empty, Clear } op;
  std::string text;                  // for Write and Other
  // Null is also the expected answer for Other and Empty, which never compare it.
  Json answer = nullptr;             // for Write (null) and Clear (true/false)
  // nullopt means the clipboard holds no text at all.
  std::optional<std::string> after;  // the clipboard's text after the step
};

TEST(ClipboardGuard, Sequences) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // Trace of "the older secret put back": writing A and then B leaves the digest of B. Other then
  // puts A back, so the clear compares sha256(A) with sha256(B), answers false and leaves A in
  // place. In "a checked digest is gone", the first clear drops the digest, so putting "s" back
  // later no longer counts as ours.
  const Case cases[] = {
      {"ours, cleared once",
       {{Step::Write, "hunter2", nullptr, "hunter2"},
        {Step::Clear, "", true, std::nullopt},
        {Step::Clear, "", false, std::nullopt}}},
      {"replaced by other text",
       {{Step::Write, "hunter2", nullptr, "hunter2"},
        {Step::Other, "grocery list", nullptr, "grocery list"},
        {Step::Clear, "", false, "grocery list"}}},
      {"nothing written since start", {{Step::Other, "mine", nullptr, "mine"}, {Step::Clear, "", false, "mine"}}},
      {"a newer secret replaces the older digest",
       {{Step::Write, "A", nullptr, "A"}, {Step::Write, "B", nullptr, "B"}, {Step::Clear, "", true, std::nullopt}}},
      {"the older secret put back is not ours any more",
       {{Step::Write, "A", nullptr, "A"},
        {Step::Write, "B", nullptr, "B"},
        {Step::Other, "A", nullptr, "A"},
        {Step::Clear, "", false, "A"}}},
      {"a clipboard without text",
       {{Step::Write, "secret", nullptr, "secret"},
        {Step::Empty, "", nullptr, std::nullopt},
        {Step::Clear, "", false, std::nullopt}}},
      {"a checked digest is gone even when it did not match",
       {{Step::Write, "s", nullptr, "s"},
        {Step::Other, "x", nullptr, "x"},
        {Step::Clear, "", false, "x"},
        {Step::Other, "s", nullptr, "s"},
        {Step::Clear, "", false, "s"}}},
      {"an empty secret", {{Step::Write, "", nullptr, ""}, {Step::Clear, "", true, std::nullopt}}},
      {"a secret with a NUL character is placed whole but never read back as ours",
       {{Step::Write, std::string("pa\0ss", 5), nullptr, std::string("pa\0ss", 5)},
        {Step::Clear, "", false, std::string("pa\0ss", 5)}}},
      {"a secret ending in a NUL character",
       {{Step::Write, std::string("pass\0", 5), nullptr, std::string("pass\0", 5)},
        {Step::Clear, "", false, std::string("pass\0", 5)}}},
  };
  // Each case gets a fresh Harness, so no digest or clipboard text carries over between cases.
  for (const auto& c : cases) {
    Harness h;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& s = c.steps[i];
      switch (s.op) {
        case Step::Write: {
          auto r = h.call("clipboard_write_secret", Json{{"text", s.text}});
          EXPECT_TRUE(r.ok) << c.what << " step " << i;
          EXPECT_EQ(reply_json(r), s.answer) << c.what << " step " << i;
          // Every successful write must leave the fake's hinted flag set.
          EXPECT_TRUE(h.fakes.clipboard.hinted()) << c.what << " step " << i;
          break;
        }
        case Step::Other: h.fakes.clipboard.set_other_text(s.text); break;
        case Step::Empty: h.fakes.clipboard.set_other_text(std::nullopt); break;
        case Step::Clear: {
          auto r = h.call("clipboard_clear_if_ours");
          EXPECT_TRUE(r.ok) << c.what << " step " << i;
          EXPECT_EQ(reply_json(r), s.answer) << c.what << " step " << i;
          break;
        }
      }
      // The clipboard's contents are checked after every step, including Other and Empty, not only
      // after the guard's own commands.
      EXPECT_EQ(h.fakes.clipboard.text(), s.after) << c.what << " step " << i;
    }
    // Checked once per case, after all of its steps.
    EXPECT_FALSE(h.fakes.clipboard.misused()) << c.what << ": clipboard used off its thread";
  }
}

// With no digest remembered, a clear answers false without a single read. It also leaves the
// state's opened flag false, which only a write sets.
TEST(ClipboardGuard, ClearWithNothingRememberedDoesNotReadTheClipboard) {
  Harness h;
  h.fakes.clipboard.set_other_text("mine");
  EXPECT_EQ(clear_if_ours(h.states.clipboard, h.fakes.clipboard).value(), false);
  EXPECT_EQ(h.fakes.clipboard.reads(), 0);
  EXPECT_FALSE(h.states.clipboard.lock()->opened);
}

// The state stores the digest of the secret's bytes, never the secret text itself.
TEST(ClipboardGuard, RemembersOnlyTheDigest) {
  Harness h;
  ASSERT_TRUE(write_secret(h.states.clipboard, h.fakes.clipboard, SecureString(std::string("correct horse"))));
  auto state = h.states.clipboard.lock();
  ASSERT_TRUE(state->last_secret);
  EXPECT_EQ(*state->last_secret, sha256(as_bytes("correct horse")));
  EXPECT_TRUE(state->opened);
}

TEST(ClipboardGuard, FailuresAnswerTheirTexts) {
  {  // a failed write keeps the previous digest
    Harness h;
    ASSERT_TRUE(write_secret(h.states.clipboard, h.fakes.clipboard, SecureString(std::string("first"))));
    h.fakes.clipboard.fail_set("Could not place the specified text to the clipboard");
    auto r = h.call("clipboard_write_secret", Json{{"text", "second"}});
    EXPECT_FALSE(r.ok);
    // A failed write's error is the fixed prefix "Unknown error while interacting with the
    // clipboard: " followed by the clipboard's own message.
    EXPECT_EQ(
        reply_json(r),
        "Unknown error while interacting with the clipboard: Could not place the specified text to the clipboard");
    EXPECT_EQ(reply_json(h.call("clipboard_clear_if_ours")), true);  // "first" is still ours
  }
  {  // a failed read answers false and the digest is gone
    Harness h;
    ASSERT_TRUE(write_secret(h.states.clipboard, h.fakes.clipboard, SecureString(std::string("s"))));
    h.fakes.clipboard.fail_read("no owner");
    // The failed read drops the digest, so the second clear also answers false. The text stays
    // because nothing was cleared.
    EXPECT_EQ(reply_json(h.call("clipboard_clear_if_ours")), false);
    EXPECT_EQ(reply_json(h.call("clipboard_clear_if_ours")), false);
    EXPECT_EQ(h.fakes.clipboard.text(), "s");
  }
  {  // a failed clear is an error, and the next clear answers false
    Harness h;
    ASSERT_TRUE(write_secret(h.states.clipboard, h.fakes.clipboard, SecureString(std::string("s"))));
    h.fakes.clipboard.fail_clear("refused");
    auto r = h.call("clipboard_clear_if_ours");
    EXPECT_FALSE(r.ok);
    // The error text is fixed and does not include the fake's "refused". The digest is already
    // gone, so the next clear answers false.
    EXPECT_EQ(reply_json(r), "Unknown error while interacting with the clipboard: failed to clear clipboard");
    EXPECT_EQ(reply_json(h.call("clipboard_clear_if_ours")), false);
  }
  {  // a poisoned state answers its text for both commands
    Harness h;
    // A poisoned lock makes both commands fail before touching the clipboard, so no text is ever
    // placed.
    h.states.clipboard.poison();
    for (auto [name, args] : {std::pair<const char*, Json>{"clipboard_write_secret", Json{{"text", "x"}}},
                              {"clipboard_clear_if_ours", Json::object()}}) {
      auto r = h.call(name, args);
      EXPECT_FALSE(r.ok) << name;
      EXPECT_EQ(reply_json(r), "The clipboard lock was poisoned") << name;
    }
    EXPECT_EQ(h.fakes.clipboard.text(), std::nullopt);
  }
  {  // arguments
    Harness h;
    // These are the argument reader's standard texts for a missing key and a wrong type.
    EXPECT_EQ(reply_json(h.call("clipboard_write_secret")), "command clipboard_write_secret missing required key text");
    EXPECT_EQ(reply_json(h.call("clipboard_write_secret", Json{{"text", 5}})),
              "invalid args `text` for command `clipboard_write_secret`: invalid type: integer `5`, expected a string");
  }
}

// The command overwrites the "text" field of the caller's own body with an empty string, yet the
// full secret still reaches the clipboard.
TEST(ClipboardGuard, TheSecretIsWipedFromTheParsedRequest) {
  Harness h;
  CommandCall call;
  call.name = "clipboard_write_secret";
  call.body = Json{{"text", "a long enough secret to live on the heap"}};
  call.window = "main";
  auto r = h.call(call);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(std::get<Json>(call.body).at("text"), "");
  EXPECT_EQ(h.fakes.clipboard.text(), "a long enough secret to live on the heap");
}

// Each of the 8 threads alternates by the parity of t + i, so it does 25 writes and 25 clears in
// its 50 steps.
TEST(ClipboardGuard, WritesAndClearsFromManyThreadsNeverInterleave) {
  Harness h;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&h, t] {
      for (int i = 0; i < 50; ++i) {
        if ((t + i) % 2 == 0)
          (void)write_secret(h.states.clipboard, h.fakes.clipboard, SecureString("s" + std::to_string(t)));
        else (void)clear_if_ours(h.states.clipboard, h.fakes.clipboard);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(h.fakes.clipboard.misused());
  // Whatever the order, a remembered digest always belongs to the text on the clipboard.
  auto text = h.fakes.clipboard.text();
  auto state = h.states.clipboard.lock();
  if (state->last_secret) {
    ASSERT_TRUE(text);
    EXPECT_EQ(*state->last_secret, sha256(as_bytes(*text)));
  }
}

}  // namespace
}  // namespace corvinhall

// Command requests as script messages with a reply, against a real web view:
// what a message becomes, and replies made on the main thread after the
// answer came from anywhere, after the page was replaced, or never.

#include "shell/gtk/script_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/bridge_script.h"
#include "shell/gtk/main_thread.h"
#include "shell/gtk/reply_handoff.h"
#include "shell/page_view.h"

namespace corvinhall::gtkshell {
namespace {

using testing::PageView;
using testing::spin_until;

// send posts to the message handler registered under the program's name. Each reply is recorded as
// ['value', v] or ['error', message]. An undefined value is stored as the text 'undefined' because
// JSON conversion would otherwise drop it.
constexpr const char* kPage = R"(<script>
  window.replies = [];
  window.send = (message) => window.webkit.messageHandlers.corvinhall.postMessage(message).then(
    (value) => window.replies.push(['value', value === undefined ? 'undefined' : value]),
    (error) => window.replies.push(['error', error.message]));
</script>)";

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

class ScriptMessage : public ::testing::Test {
 protected:
  // One handler call: the parsed request or its fault, a held reference to the reply for answering
  // later, and whether the message was the shown notice.
  struct Received {
    Result<IpcRequest, MessageFault> request;
    HeldReply reply;
    bool shown = false;
  };

  static void SetUpTestSuite() { gtk_init(nullptr, nullptr); }

  // With `bridge`, the program's bridge script runs in every page before the page's own.
  explicit ScriptMessage(bool bridge = false) : content_(webkit_user_content_manager_new()) {
    // The bridge script is added at document start in the top frame, so it is in place before the
    // page's own script runs.
    if (bridge) {
      WebKitUserScript* script =
          webkit_user_script_new(bridge_script(kKey).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content_, script);
      webkit_user_script_unref(script);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler, nullptr);
    // The signal is detailed by the handler name, so only messages for this handler reach the
    // callback.
    std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
    g_signal_connect(content_, signal.c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer p) -> gboolean {
                       // Every message is recorded whether or not it parses. Returning TRUE marks
                       // the message as handled here, with the reply answered later through the
                       // held reference.
                       static_cast<ScriptMessage*>(p)->received_.push_back(
                           Received{request_from_message(message), hold_reply(reply), is_shown_notice(message)});
                       return TRUE;
                     }),
                     this);
    // The view is built last because PageView loads the page in its constructor, and the scripts
    // and handler must already be on the content manager by then.
    page_.emplace(kPage, content_);
  }
  // Held replies are released while the view still exists, then the view is destroyed, and the
  // content manager it used is unreferenced last.
  ~ScriptMessage() override {
    received_.clear();
    page_.reset();
    g_object_unref(content_);
  }

  // Posts `message` (script text) and waits until the handler has it.
  Received& post(const std::string& message) {
    // The comma makes the evaluated value 0 instead of send's promise. The returned reference
    // points into received_ and is valid only until the next message is appended.
    std::size_t before = received_.size();
    page_->evaluate("send(" + message + "), 0");
    EXPECT_TRUE(spin_until([&] { return received_.size() > before; }));
    return received_.back();
  }

  // The page's replies once there are `n`.
  nlohmann::json replies(std::size_t n) {
    std::optional<std::string> got;
    EXPECT_TRUE(spin_until([&] {
      // Polls until at least `n` replies exist; the page answers null until then.
      got = page_->evaluate("window.replies.length >= " + std::to_string(n) + " ? window.replies : null");
      return got && *got != "null";
    }));
    return got ? nlohmann::json::parse(*got) : nlohmann::json();
  }

  // Given to the bridge script, which sends it back in the key header checked in
  // AnswersSettleTheCallAsTheSchemeWould.
  static constexpr const char* kKey = "0123abcd";
  WebKitUserContentManager* content_;
  // Optional, so the view can be built after the content manager is set up and destroyed before it
  // is released.
  std::optional<PageView> page_;
  std::vector<Received> received_;
};

TEST_F(ScriptMessage, MessagesBecomeRequestsOrFaults) {
  ASSERT_TRUE(page_->loaded());
  struct Case {
    const char* name;
    std::string message;
    std::optional<MessageFault> fault;
    std::string path;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  // Script text for a 'version' message whose body is exactly kMessageBodyLimit x's; one more 'x'
  // makes the TooLarge case.
  const std::string big = "'version\\n{}\\n' + 'x'.repeat(" + std::to_string(kMessageBodyLimit) + ")";
  // A message is the command, a newline, a JSON object of headers, a newline, and then the body.
  // The path becomes "/__ipc/" plus the command, and header names arrive lowercased. The explicit
  // length 9 keeps the NUL inside the expected body.
  const Case cases[] = {
      {"a whole request",
       R"('db_first\n{"X-Corvinhall-Key":"k"}\n{"a":1}')",
       std::nullopt,
       "/__ipc/db_first",
       {{"x-corvinhall-key", "k"}},
       R"({"a":1})"},
      {"a body with line breaks, a NUL and non-ASCII",
       R"('version\n{}\na\n\u0000\u00fc\u{1F511}')",
       std::nullopt,
       "/__ipc/version",
       {},
       std::string("a\n\0\xc3\xbc\xf0\x9f\x94\x91", 9)},
      {"no body", R"('version\n{}\n')", std::nullopt, "/__ipc/version", {}, ""},
      {"a body at the limit", big, std::nullopt, "/__ipc/version", {}, std::string(kMessageBodyLimit, 'x')},
      {"a body over the limit", big + " + 'x'", MessageFault::TooLarge, "", {}, ""},
      {"not a text", "{command: 'version', headers: {}, body: '{}'}", MessageFault::Malformed, "", {}, ""},
      {"a number", "5", MessageFault::Malformed, "", {}, ""},
      {"no headers", R"('version')", MessageFault::Malformed, "", {}, ""},
      {"no end to the headers", R"('version\n{}')", MessageFault::Malformed, "", {}, ""},
      {"headers that are not JSON", R"('version\n{a}\n{}')", MessageFault::Malformed, "", {}, ""},
      {"headers as a list", R"('version\n["a"]\n{}')", MessageFault::Malformed, "", {}, ""},
      {"a header that is not text", R"('version\n{"x-corvinhall-key":1}\n{}')", MessageFault::Malformed, "", {}, ""},
  };
  for (const auto& c : cases) {
    Received& got = post(c.message);
    // None of these messages is the bare shown notice, including the ones that fail to parse.
    EXPECT_FALSE(got.shown) << c.name;
    if (c.fault) {
      // ASSERT before error(), which must only be read on a failed result.
      ASSERT_FALSE(got.request) << c.name;
      EXPECT_EQ(got.request.error(), *c.fault) << c.name;
      continue;
    }
    ASSERT_TRUE(got.request) << c.name;
    EXPECT_EQ(got.request->path, c.path) << c.name;
    EXPECT_EQ(got.request->headers, c.headers) << c.name;
    EXPECT_EQ(text_of(got.request->body), c.body) << c.name;
  }
}

// A reply text is the status, a newline, the content type, a newline, and the body, followed by a
// closing NUL. Octet-stream bodies are Base64 encoded and not secret, and every other body is
// passed as it is and marked secret. When a text cannot be made, the response keeps its body so it
// can be parked; on success the body is moved out.
TEST_F(ScriptMessage, ReplyTextsCarryTheAnswerOrSendItToBeParked) {
  struct Case {
    const char* name;
    IpcResponse response;
    std::optional<std::string> text;
    bool secret;  // wiped: anything but a raw answer, a file's bytes as they lie on disk
  };
  const std::string json = R"({"t":"\u00fc \ud83d\udd11"})";
  const Case cases[] = {
      {"JSON", IpcResponse{200, "application/json", Bytes(json.begin(), json.end())}, "200\napplication/json\n" + json,
       true},
      {"UTF-8 text", IpcResponse{400, "text/plain; charset=utf-8", Bytes{0xc3, 0xbc}},
       "400\ntext/plain; charset=utf-8\n\xc3\xbc", true},
      {"an empty answer", IpcResponse{200, "application/json", Bytes{}}, "200\napplication/json\n", true},
      {"raw bytes, as Base64", IpcResponse{200, "application/octet-stream", Bytes{0, 0xff, 0x0a, 0}},
       "200\napplication/octet-stream\nAP8KAA==", false},
      {"raw bytes ending in a group of two", IpcResponse{200, "application/octet-stream", Bytes{'a', 'b'}},
       "200\napplication/octet-stream\nYWI=", false},
      {"an empty raw answer", IpcResponse{200, "application/octet-stream", Bytes{}}, "200\napplication/octet-stream\n",
       false},
      {"text with a NUL", IpcResponse{200, "application/json", Bytes{'"', 0, '"'}}, std::nullopt, true},
      {"text that is not UTF-8", IpcResponse{200, "application/json", Bytes{'"', 0xc3, '"'}}, std::nullopt, true},
      {"text over the limit", IpcResponse{200, "application/json", Bytes(kMessageAnswerLimit, 'x')}, std::nullopt,
       true},
      {"raw bytes over the limit once encoded",
       IpcResponse{200, "application/octet-stream", Bytes(kMessageAnswerLimit / 4 * 3, 1)}, std::nullopt, false},
  };
  // `c` is a copy because reply_text empties the response it is given.
  for (auto c : cases) {
    Bytes original = c.response.body;
    auto text = reply_text(c.response);
    if (!c.text) {
      EXPECT_FALSE(text) << c.name;
      EXPECT_EQ(c.response.body, original) << c.name << ": kept whole to be parked";
      continue;
    }
    ASSERT_TRUE(text) << c.name;
    ASSERT_FALSE(text->text.empty());
    // The closing NUL is part of the text and is stripped before comparing.
    EXPECT_EQ(text->text.back(), 0) << c.name;
    EXPECT_EQ(std::string(text->text.begin(), text->text.end() - 1), *c.text) << c.name;
    EXPECT_EQ(text->secret, c.secret) << c.name;
    EXPECT_TRUE(c.response.body.empty()) << c.name << ": the answer's own copy is released";
  }
  // A parked answer is replied as a 303 carrying the token. It counts as secret because the token
  // claims the answer.
  IpcResponse parked = parked_reply("abc");
  auto parked_text = reply_text(parked);
  ASSERT_TRUE(parked_text);
  EXPECT_EQ(std::string(parked_text->text.begin(), parked_text->text.end() - 1), "303\ntext/plain; charset=utf-8\nabc");
  EXPECT_TRUE(parked_text->secret) << "the token claims the answer";
}

TEST(ReplyText, TheWholeTextStaysUnderTheLimitAtItsEdges) {
  // 29 characters: "200", the 24-character type, and two newlines. The JSON head below is 21.
  const std::size_t raw_head = std::string("200\napplication/octet-stream\n").size();
  const std::size_t json_head = std::string("200\napplication/json\n").size();
  struct Case {
    const char* type;
    std::size_t body;
    bool fits;
  };
  // 1572840 bytes is 524280 full groups, which encode to 2097120 characters. Adding one, two or
  // three bytes starts a new group of four characters, so all three larger sizes fail together.
  // For JSON, one byte below limit minus head fits and one more does not.
  const Case cases[] = {
      {"application/octet-stream", 1572840, true},
      {"application/octet-stream", 1572841, false},  // a group short of three bytes still takes four characters
      {"application/octet-stream", 1572842, false},
      {"application/octet-stream", 1572843, false},
      {"application/json", kMessageAnswerLimit - json_head - 1, true},
      {"application/json", kMessageAnswerLimit - json_head, false},
  };
  for (const auto& c : cases) {
    IpcResponse response{200, c.type, Bytes(c.body, '1')};
    auto text = reply_text(response);
    ASSERT_EQ(text.has_value(), c.fits) << c.type << " " << c.body;
    if (!text) continue;
    const std::size_t head = std::string(c.type) == "application/json" ? json_head : raw_head;
    // size() - 1 leaves out the closing NUL, and the whole text must stay strictly under the
    // limit.
    EXPECT_EQ(text->text.size() - 1, head + (head == raw_head ? base64_length(c.body) : c.body)) << c.body;
    EXPECT_LT(text->text.size() - 1, kMessageAnswerLimit) << c.body;
  }
}

// An answer that may carry a secret leaves no copy of the program's behind once sent; a raw answer, a file's
// bytes as they lie on disk, is sent alike and only released.
TEST_F(ScriptMessage, SentRepliesAreWipedWhenTheyMayCarryASecret) {
  ASSERT_TRUE(page_->loaded());
  struct Case {
    const char* name;
    IpcResponse response;
    const char* page_gets;
    bool wiped;
  };
  const std::string secret = R"({"passphrase":"correct horse"})";
  // This page has no bridge, so each reply reaches it as a rejection whose message is the reply
  // text.
  Case cases[] = {
      {"a JSON answer", IpcResponse{200, "application/json", Bytes(secret.begin(), secret.end())},
       R"(200\napplication/json\n{\"passphrase\":\"correct horse\"})", true},
      {"an error text", IpcResponse{400, "text/plain; charset=utf-8", Bytes{'n', 'o'}},
       R"(400\ntext/plain; charset=utf-8\nno)", true},
      {"a raw answer", IpcResponse{200, "application/octet-stream", Bytes{'e', 'n', 'c'}},
       R"(200\napplication/octet-stream\nZW5j)", false},
  };
  std::string expected = "[";
  for (auto& c : cases) {
    ReplyText text = *reply_text(c.response);
    std::string sent(text.text.begin(), text.text.end());
    // send_reply wipes a secret text in place and leaves a raw one untouched for its owner to
    // release.
    send_reply(post("'a\\n{}\\n'").reply.get(), text);
    if (c.wiped) EXPECT_TRUE(text.text.empty()) << c.name;
    else EXPECT_EQ(std::string(text.text.begin(), text.text.end()), sent) << c.name << ": left for its owner to free";
    // page_gets is raw text, so "\n" inside it becomes a newline when the expected JSON is parsed.
    expected += std::string(expected.size() > 1 ? "," : "") + R"(["error", ")" + c.page_gets + "\"]";
  }
  EXPECT_EQ(replies(std::size(cases)), nlohmann::json::parse(expected + "]"));
}

TEST_F(ScriptMessage, RepliesArriveFromTheMainThreadWhereverTheAnswerWasMade) {
  ASSERT_TRUE(page_->loaded());
  auto answer = [](const std::string& body) {
    IpcResponse r{200, "application/json", Bytes(body.begin(), body.end())};
    return *reply_text(r);
  };
  // On the main thread, at once.
  {
    ReplyText text = answer("1");
    send_reply(post("'a\\n{}\\n'").reply.get(), text);
    EXPECT_TRUE(text.text.empty());
  }
  // From a worker, handed back to the main thread as the shell does.
  {
    HeldReply held = post("'b\\n{}\\n'").reply;
    // After the fixture's copy is dropped, the worker's copy is the only holder left.
    received_.back().reply.reset();
    std::thread([held = std::move(held), text = answer("2")]() mutable {
      // The worker only queues the work: a main-thread job holds the reply and the text, and calls
      // send_reply there.
      post_to_main([held, text = std::make_shared<ReplyText>(std::move(text))] { send_reply(held.get(), *text); });
    }).join();
  }
  // Never: the last holder lets go on a worker, and the page still gets a settled promise.
  {
    HeldReply held = post("'c\\n{}\\n'").reply;
    received_.back().reply.reset();
    // Dropping the last holder on a worker still settles the page's promise, as a resolution with
    // undefined, which is the third expected entry.
    std::thread([held = std::move(held)]() mutable { held.reset(); }).join();
  }
  EXPECT_EQ(replies(3), nlohmann::json::parse(R"([["error", "200\napplication/json\n1"],
                                                 ["error", "200\napplication/json\n2"],
                                                 ["value", "undefined"]])"));
}

// The handler's wait takes a worker's answer only when nothing the worker queued first is still waiting;
// whichever way it goes, every answer reaches the page once.
TEST_F(ScriptMessage, AnswersReachThePageOnceWhetherTheHandlerTakesThemOrNot) {
  ASSERT_TRUE(page_->loaded());
  auto answer = [](int n) {
    std::string body = std::to_string(n);
    IpcResponse r{200, "application/json", Bytes(body.begin(), body.end())};
    return *reply_text(r);
  };
  constexpr auto kLong = std::chrono::seconds(5);
  struct Case {
    const char* name;
    std::optional<std::chrono::microseconds> wait;  // none: the handler does not wait
    bool from_worker;
    bool queues_first;           // the worker queues a job on the main loop before answering
    std::optional<bool> handed;  // none: either way, the thread's timing decides
  };
  // A zero wait ends before the worker answers, so the handoff cannot be taken. A job queued first
  // is still pending, so the wait must not take the answer. Only an answer arriving during a long
  // wait depends on timing.
  const Case cases[] = {
      {"answered on the main thread", kLong, false, false, false},
      {"answered by a worker during the wait", kLong, true, false, std::nullopt},
      {"answered by a worker after the wait", std::chrono::microseconds(0), true, false, false},
      {"answered by a worker with no wait", std::nullopt, true, false, false},
      {"answered by a worker behind a job it queued", kLong, true, true, false},
  };
  constexpr int kRepeats = 40;
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int handed = 0;
    for (int i = 0; i < kRepeats; ++i, ++sent) {
      // The handoff holds the only remaining reference to the reply once the fixture's copy is
      // reset just below.
      auto handoff = std::make_shared<ReplyHandoff>(post("'a\\n{}\\n'").reply);
      received_.back().reply.reset();
      std::atomic<bool> job_ran{false}, took{false};
      std::thread worker;
      if (c.from_worker) {
        worker = std::thread([&, text = answer(sent)]() mutable {
          if (c.queues_first) post_to_main([&] { job_ran = true; });
          took = handoff->send(std::move(text));
        });
      } else {
        took = handoff->send(answer(sent));
      }
      // The handler's wait. It can only take an answer already sent, or one sent while it waits.
      if (c.wait) handoff->wait(*c.wait);
      if (worker.joinable()) worker.join();
      if (c.handed) EXPECT_EQ(took.load(), *c.handed);
      handed += took;
      // The queued job must still run, which shows the answer did not skip past it.
      if (c.queues_first) EXPECT_TRUE(spin_until([&] { return job_ran.load(); }));
    }
    // The worker mostly answers while the handler waits, which must then take the answer.
    if (!c.handed) EXPECT_GT(handed, 0);
  }
  // sent ends at 5 cases times 40 repeats. The numbers are sorted because taken and untaken
  // answers can reach the page in either order.
  nlohmann::json got = replies(sent);
  std::vector<int> numbers;
  for (const auto& reply : got) {
    EXPECT_EQ(reply[0], "error");
    numbers.push_back(std::stoi(reply[1].get<std::string>().substr(std::string("200\napplication/json\n").size())));
  }
  std::sort(numbers.begin(), numbers.end());
  std::vector<int> expected(sent);
  for (int i = 0; i < sent; ++i) expected[i] = i;
  EXPECT_EQ(numbers, expected);
}

TEST_F(ScriptMessage, AReplyOutlivingItsPageGoesNowhereAndTheNextPageIsServed) {
  ASSERT_TRUE(page_->loaded());
  std::vector<HeldReply> waiting;
  for (int i = 0; i < 8; ++i) waiting.push_back(post("'slow\\n{}\\n'").reply);
  // Lock: the page is replaced while its calls are still running.
  page_->reload();
  for (auto& held : waiting) {
    IpcResponse r{200, "application/json", Bytes{'1'}};
    ReplyText text = *reply_text(r);
    send_reply(held.get(), text);
  }
  // Releasing the old replies here must not disturb the new page's call below.
  waiting.clear();
  IpcResponse r{200, "application/json", Bytes{'2'}};
  ReplyText text = *reply_text(r);
  send_reply(post("'fresh\\n{}\\n'").reply.get(), text);
  // The old page's callbacks may still run (the bridge drops what reaches a replaced page); the new one's reply
  // arrives all the same.
  EXPECT_TRUE(spin_until([&] {
    return page_->evaluate("window.replies.some(([how, text]) => how === 'error' && text.endsWith('\\n2'))") == "true";
  }));
}

TEST_F(ScriptMessage, AReplyAfterTheEngineReleasedItsMessageContextArrives) {
#ifdef __SANITIZE_ADDRESS__
  // The engine's release of its context runs a shared_ptr release that the checks built into this program
  // take for their own and misread (the library carries no type information for them).
  GTEST_SKIP() << "the engine's context release trips the undefined-behaviour check of an inlined library call";
#endif
  ASSERT_TRUE(page_->loaded());
  HeldReply held = post("'slow\\n{}\\n'").reply;
  // The engine drops the script context it made the message in after about 10 s without messages.
  bool idle_over = false;
  // 12 s waits past the engine's idle release of the message context. The blocking iteration
  // sleeps until the timeout fires.
  g_timeout_add_seconds(
      12, +[](gpointer p) -> gboolean { return *static_cast<bool*>(p) = true, G_SOURCE_REMOVE; }, &idle_over);
  while (!idle_over) g_main_context_iteration(nullptr, TRUE);
  IpcResponse r{200, "application/json", Bytes{'"', 'l', 'a', 't', 'e', '"'}};
  ReplyText text = *reply_text(r);
  send_reply(held.get(), text);
  EXPECT_EQ(replies(1), nlohmann::json::parse(R"([["error", "200\napplication/json\n\"late\""]])"));
}

TEST_F(ScriptMessage, OnlyTheBareWordIsThePageSayingItIsShown) {
  ASSERT_TRUE(page_->loaded());
  // Only the exact lowercase word with nothing around it counts; framing, case, padding, a NUL,
  // empty text and non-text all do not.
  const std::pair<const char*, bool> cases[] = {
      {"'shown'", true},           {R"('shown\n{}\n')", false},
      {"'Shown'", false},          {"'shown '", false},
      {R"('shown\u0000')", false}, {"''", false},
      {"{shown: true}", false},    {"5", false},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(post(message).shown, shown) << message;
}

class BridgeMessages : public ScriptMessage {
 protected:
  // The same fixture, but with the bridge script injected, so the page talks through the bridge's
  // invoke rather than posting raw messages.
  BridgeMessages() : ScriptMessage(true) {}

  void answer(Received& received, int status, const std::string& body) {
    IpcResponse r{status, "application/json", Bytes(body.begin(), body.end())};
    ReplyText text = *reply_text(r);
    send_reply(received.reply.get(), text);
  }
};

TEST_F(BridgeMessages, AnswersSettleTheCallAsTheSchemeWould) {
  ASSERT_TRUE(page_->loaded());
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* outcome;
  };
  // A 2xx status resolves with the parsed JSON, and an empty body resolves with null. Any other
  // status rejects with the parsed JSON, or with the raw text when it is not JSON.
  const Case cases[] = {
      {"a value", 200, R"({"a":[1,"\u00fc"]})", R"(["value", {"a": [1, "\u00fc"]}])"},
      {"null", 200, "null", R"(["value", null])"},
      {"no text", 200, "", R"(["value", null])"},
      {"an error value", 400, R"({"code":"import","message":"m"})", R"(["error", {"code": "import", "message": "m"}])"},
      {"a text that is not JSON", 413, "request body too large", R"(["error", "request body too large"])"},
  };
  for (const auto& c : cases) {
    page_->evaluate(
        "window.outcomes = []; window.__CORVINHALL__.invoke('db_first', {sql: 'SELECT 1'})"
        ".then(v => outcomes.push(['value', v]), e => outcomes.push(['error', e])), 0");
    ASSERT_TRUE(spin_until([&] { return !received_.empty(); })) << c.name;
    // Moved out and the list cleared, so the next case waits for a new message instead of finding
    // this one.
    Received got = std::move(received_.back());
    received_.clear();
    ASSERT_TRUE(got.request) << c.name;
    EXPECT_EQ(got.request->path, "/__ipc/db_first") << c.name;
    EXPECT_EQ(got.request->headers.at("x-corvinhall-key"), kKey) << c.name;
    EXPECT_EQ(text_of(got.request->body), R"({"sql":"SELECT 1"})") << c.name;
    answer(got, c.status, c.body);
    std::optional<std::string> outcomes;
    ASSERT_TRUE(spin_until([&] {
      outcomes = page_->evaluate("outcomes.length ? outcomes[0] : null");
      return outcomes && *outcomes != "null";
    })) << c.name;
    EXPECT_EQ(nlohmann::json::parse(*outcomes), nlohmann::json::parse(c.outcome)) << c.name;
  }
}

TEST_F(BridgeMessages, AReplacedPageNeitherHearsAnswersNorCallsAgain) {
  ASSERT_TRUE(page_->loaded());
  // The old page's code, once its call settles, tries one more; `window` is the frame's, so what it records
  // lands in whichever page is there.
  page_->evaluate(
      "const bridge = window.__CORVINHALL__;"
      "bridge.invoke('db_all', {}).then(v => window.outcomes.push(['value', v]), e => {"
      "  window.outcomes.push(['error', e]);"
      "  return bridge.invoke('version').then(v => window.outcomes.push(['value', v]),"
      "                                      e => window.outcomes.push(['error', e]));"
      "}), 0");
  ASSERT_TRUE(spin_until([&] { return received_.size() == 1; }));
  // The reload happens while the old call is still unanswered on the host.
  page_->reload();
  // `outcomes` is made afresh on the new page, because the old code's callbacks write into
  // whichever page the frame now holds.
  page_->evaluate("window.outcomes = [], 0");
  // Answering the old page's call rejects it with "the page was replaced", and the follow-up
  // invoke from the old code is rejected the same way.
  answer(received_.back(), 200, R"(["secret"])");
  std::optional<std::string> outcomes;
  ASSERT_TRUE(spin_until([&] {
    outcomes = page_->evaluate("outcomes.length === 2 ? outcomes : null");
    return outcomes && *outcomes != "null";
  }));
  EXPECT_EQ(nlohmann::json::parse(*outcomes),
            nlohmann::json::parse(R"([["error", "the page was replaced"], ["error", "the page was replaced"]])"));
  EXPECT_EQ(received_.size(), 1u) << "the old page's second call reached the host";
}

TEST_F(BridgeMessages, APageSaysOnceThatItIsShown) {
  ASSERT_TRUE(page_->loaded());
  // shown is called twice, but only one notice may reach the host.
  page_->evaluate("window.__CORVINHALL__.shown(); window.__CORVINHALL__.shown(); 0");
  ASSERT_TRUE(spin_until([&] { return !received_.empty(); }));
  // Anything the bridge would send after the second call arrives behind it.
  page_->evaluate("window.__CORVINHALL__.version(), 0");
  ASSERT_TRUE(spin_until([&] { return received_.size() == 2; }));
  // The first message is the notice, and the version request right behind it shows that no second
  // notice came in between.
  EXPECT_TRUE(received_[0].shown);
  EXPECT_FALSE(received_[1].shown);
  EXPECT_EQ(received_[1].request->path, "/__ipc/version");
}

}  // namespace
}  // namespace corvinhall::gtkshell

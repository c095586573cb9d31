/*
 * Tests the IPC gateway from end to end against a test app. Each request goes through the run-key
 * check, then the access list, then body reading (inline on the main thread or on a worker), then
 * the dispatcher. The tests check the status, the answer and the thread that answered. The Gateway
 * fixture runs jobs posted to the main thread inside call() while it waits for the answer, so the
 * test thread stands in for the main thread. The replaced global new and delete send every release
 * through freed_watch, so tests can check that secrets in parked answers, gathered bodies and
 * parsed JSON are wiped before their memory goes back. A fake clock drives when parked answers and
 * idle bodies expire.
 */
#include "app/ipc_gateway.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <new>
#include <thread>

#include "fake_clock.h"
#include "peak_memory.h"
#include "support/digest.h"
#include "test_support.h"
#include "wiring/exit_handler.h"
#include "wiring/lock.h"

// Watches memory given back to the heap on this thread for a text: a secret
// must be zeroed before its memory is released.
namespace freed_watch {
// The text to look for; null turns checking off. It is thread_local, so only blocks released on
// the thread that armed it are searched, not those freed on gateway workers.
thread_local const std::string* text = nullptr;
// Set once any released block holds the whole text; tests clear it before arming and read it after
// disarming.
thread_local bool seen = false;

// Searches the block's whole usable size, which can be larger than the size asked for, so stale
// bytes past the requested end are searched too.
void check(void* p) {
  if (text == nullptr || p == nullptr) return;
  // malloc_usable_size is a glibc call and needs <malloc.h>; it works only on blocks from malloc,
  // which is why new below allocates with std::malloc.
  std::size_t n = malloc_usable_size(p);
  // memmem matches only the full text, so a block holding part of the secret is not flagged.
  if (memmem(p, n, text->data(), text->size()) != nullptr) seen = true;
}
}  // namespace freed_watch

// Allocation is replaced with it, so a sanitizer's own allocator never sees
// memory it did not hand out.
void* operator new(std::size_t n) {
  // A zero-byte request still gets one byte, so each new returns a distinct non-null pointer;
  // failure throws bad_alloc as the standard requires.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// The nothrow form returns null on failure instead of throwing.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
// Every delete form checks the block, then frees it with std::free to match the std::malloc in
// new. The array forms are not replaced; by default they forward to these.
void operator delete(void* p, const std::nothrow_t&) noexcept {
  freed_watch::check(p);
  std::free(p);
}
void operator delete(void* p) noexcept {
  freed_watch::check(p);
  std::free(p);
}
// The sized form ignores the size, since malloc_usable_size finds the block's extent itself.
void operator delete(void* p, std::size_t) noexcept {
  freed_watch::check(p);
  std::free(p);
}

namespace corvinhall {
namespace {

// A request by its path and headers, and the status it must get.
struct StatusCase {
  // Label printed when the case fails.
  const char* name;
  std::string path;
  std::map<std::string, std::string> headers;
  // The HTTP status the request must get.
  int status;
};

// Opens depth arrays and closes them: depth 2 gives [[]].
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }
// Each level wraps the next in {"a":...}; depth 2 gives {"a":{"a":1}}.
std::string nested_objects(std::size_t depth) {
  std::string body;
  for (std::size_t i = 0; i < depth; ++i) body += R"({"a":)";
  return body + "1" + std::string(depth, '}');
}
// Arrays holding objects holding arrays: [{"a":[{"a":...}]}].
std::string nested_mixed(std::size_t depth) {
  // Even levels open arrays and odd levels open objects. Each closer is prepended, so the closers
  // mirror the openers: depth 3 gives open [{"a":[, close ]}], and the result is [{"a":[null]}].
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += i % 2 == 0 ? "[" : R"({"a":)";
    close.insert(0, i % 2 == 0 ? "]" : "}");
  }
  return open + "null" + close;
}

// The test's thread plays the main thread: jobs posted to it run while a
// test waits for an answer.
class Gateway : public ::testing::Test {
 protected:
  // Members start in the order they are declared, and gateway_ comes last, so t_, the poster's
  // state and clock_ exist before it is built. It gets the run key "k3y" and the fake clock's
  // now(), which the expiry tests rely on when they advance clock_.
  Gateway() : gateway_(t_.context.access, t_.dispatcher, "k3y", poster(), clock_.now()) {}

  // Jobs the gateway posts to the main thread are queued, not run. The id of the posting thread is
  // kept so tests can check that a worker did the posting. Workers post while call() drains the
  // queue, so both sides take mu_.
  MainPoster poster() {
    return [this](std::function<void()> job) {
      std::lock_guard<std::mutex> l(mu_);
      posted_from_.push_back(std::this_thread::get_id());
      jobs_.push_back(std::move(job));
    };
  }

  // One answer and where it was given.
  struct Answer {
    IpcResponse response;
    std::thread::id thread;      // where the answer was given
    bool before_return = false;  // answered before handle() returned
  };
  // Wraps the body as ready bytes with no read_body callback, so the gateway never has to wait for
  // a body.
  Answer call(const std::string& path, const std::string& body, std::map<std::string, std::string> headers,
              std::string window = "main", AccessList::Origin origin = AccessList::Origin::Local) {
    return call(IpcRequest{path, std::move(headers), Bytes(body.begin(), body.end()), std::move(window), origin, {}});
  }
  Answer call(IpcRequest request) { return call(gateway_, std::move(request)); }
  // The promise is held by shared_ptr so the callback owns it whichever thread answers.
  // before_return is !returned: true only when handle() answered inside the call itself. The loop
  // returns only after the answer, so the reference to returned never outlives it.
  Answer call(IpcGateway& gateway, IpcRequest request) {
    auto answer = std::make_shared<std::promise<Answer>>();
    auto f = answer->get_future();
    std::atomic<bool> returned{false};
    gateway.handle(std::move(request), [answer, &returned](IpcResponse r) {
      answer->set_value(Answer{std::move(r), std::this_thread::get_id(), !returned});
    });
    // Set only after handle() returns, so an answer given on a worker later sees true and records
    // before_return as false.
    returned = true;
    // Polls every 5 ms. Queued jobs are swapped out under the lock and run outside it, so a job
    // that posts again does not deadlock on mu_. If no answer ever comes, this never returns.
    while (f.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      std::deque<std::function<void()>> ready;
      {
        std::lock_guard<std::mutex> l(mu_);
        ready.swap(jobs_);
      }
      for (auto& job : ready) job();
    }
    return f.get();
  }
  // Same as call() but keeps only the response, for tests that do not care which thread answered.
  IpcResponse send(const std::string& path, const std::string& body, std::map<std::string, std::string> headers,
                   std::string window = "main", AccessList::Origin origin = AccessList::Origin::Local) {
    return call(path, body, std::move(headers), std::move(window), origin).response;
  }
  // Used only where the answer body is expected to be JSON.
  static Json json_of(const IpcResponse& r) { return Json::parse(r.body.begin(), r.body.end()); }

  test::TempDir dir_;
  test::TestApp t_{dir_.path()};
  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread::id> posted_from_;
  test::FakeClock clock_;  // moves only where a test moves it
  // Declared last on purpose: its initializer uses t_, clock_ and the poster's members.
  IpcGateway gateway_;
};

// The right run key with a JSON content type; tests copy and extend it where they need more
// headers.
const std::map<std::string, std::string> kJson = {{"x-corvinhall-key", "k3y"}, {"content-type", "application/json"}};

// The key must match exactly. A missing key, a wrong one, the right one with a trailing space and
// an empty value all give 403.
TEST_F(Gateway, RefusesRequestsWithoutTheRunKey) {
  for (const auto& headers : std::vector<std::map<std::string, std::string>>{
           {}, {{"x-corvinhall-key", "wrong"}}, {{"x-corvinhall-key", "k3y "}}, {{"x-corvinhall-key", ""}}}) {
    auto r = send("/__ipc/version", "{}", headers);
    EXPECT_EQ(r.status, 403);
  }
}

// Case matters: Import_picked is refused while import_picked passes. An allowed command is still
// refused from another window or a remote origin. A path outside the IPC prefix gives 404, not
// 403.
TEST_F(Gateway, ChecksTheAccessListBeforeTheDispatcher) {
  struct Case {
    const char* path;
    std::string window;
    AccessList::Origin origin;
    int status;
    Json body;
  };
  const Case cases[] = {
      {"/__ipc/version", "main", AccessList::Origin::Local, 200, "1.0.0"},
      {"/__ipc/listen", "main", AccessList::Origin::Local, 200, Json()},
      {"/__ipc/import_picked", "main", AccessList::Origin::Local, 200, nullptr},
      {"/__ipc/Import_picked", "main", AccessList::Origin::Local, 403, "Command Import_picked not allowed by ACL"},
      {"/__ipc/plugin:dialog|open", "main", AccessList::Origin::Local, 403,
       "Command plugin:dialog|open not allowed by ACL"},
      {"/__ipc/import_picked", "other", AccessList::Origin::Local, 403, "Command import_picked not allowed by ACL"},
      {"/__ipc/import_picked", "main", AccessList::Origin::Remote, 403, "Command import_picked not allowed by ACL"},
      {"/__other", "main", AccessList::Origin::Local, 404, "not found"},
  };
  for (const auto& c : cases) {
    auto r = send(c.path, "{}", kJson, c.window, c.origin);
    EXPECT_EQ(r.status, c.status) << c.path;
    // A 200 case whose expected body is null checks only the status; every other case also checks
    // the body.
    if (!c.body.is_null() || c.status != 200) EXPECT_EQ(json_of(r), c.body) << c.path;
  }
}

// A raw body is refused by the argument reader, which names the first key it wanted (offset).
// Malformed JSON also gives 400. A command's own failure comes back as a {"code","message"}
// object.
TEST_F(Gateway, ReadsJsonOrRawBodiesByContentType) {
  // A raw body where JSON arguments are expected is refused by the argument reader.
  auto raw =
      send("/__ipc/import_read", "abc", {{"x-corvinhall-key", "k3y"}, {"content-type", "application/octet-stream"}});
  EXPECT_EQ(raw.status, 400);
  EXPECT_EQ(json_of(raw), "command import_read expected a value for key offset but the IPC call used a bytes payload");

  auto bad_json = send("/__ipc/import_read", "{not json", kJson);
  EXPECT_EQ(bad_json.status, 400);

  // Nothing picked: the command's own error as {"code", "message"}.
  auto read = send("/__ipc/import_read", R"({"offset":0,"length":1})", kJson);
  EXPECT_EQ(read.status, 400);
  EXPECT_EQ(json_of(read), (Json{{"code", "import"}, {"message", "Choose the backup file first."}}));
}

// Each body here is valid JSON but the wrong shape: an array, a number, null or a string where a
// map is expected, or a channel reference with a sign, a space, or 18446744073709551616. That last
// number is 2^64, one past the largest 64-bit unsigned value. Each must give 400 with the exact
// message.
TEST_F(Gateway, NonObjectBodiesAndSignedChannelIdsAreBadRequests) {
  const std::string channel_error = "invalid args `onEvent` for command `link_listen`: invalid type: string ";
  struct Case {
    const char* path;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"/__ipc/db_import_begin", "[]",
       "invalid args for command `db_import_begin`: invalid type: sequence, expected a map"},
      {"/__ipc/db_import_begin", R"( [{"snapshotFor":null}] )",
       "invalid args for command `db_import_begin`: invalid type: sequence, expected a map"},
      {"/__ipc/db_import_begin", "5",
       "invalid args for command `db_import_begin`: invalid type: integer `5`, expected a map"},
      {"/__ipc/db_import_begin", "null",
       "invalid args for command `db_import_begin`: invalid type: null, expected a map"},
      {"/__ipc/db_import_begin", R"("x")",
       "invalid args for command `db_import_begin`: invalid type: string \"x\", expected a map"},
      // The inline commands refuse one on the main thread alike.
      {"/__ipc/lock_cause_take", "[]",
       "invalid args for command `lock_cause_take`: invalid type: sequence, expected a map"},
      {"/__ipc/lock_fresh_page", "0",
       "invalid args for command `lock_fresh_page`: invalid type: integer `0`, expected a map"},
      {"/__ipc/link_listen", R"({"onEvent":"__CHANNEL__:-1"})",
       channel_error + "\"__CHANNEL__:-1\", expected a channel reference"},
      {"/__ipc/link_listen", R"({"onEvent":"__CHANNEL__:+1"})",
       channel_error + "\"__CHANNEL__:+1\", expected a channel reference"},
      {"/__ipc/link_listen", R"({"onEvent":"__CHANNEL__: 1"})",
       channel_error + "\"__CHANNEL__: 1\", expected a channel reference"},
      {"/__ipc/link_listen", R"({"onEvent":"__CHANNEL__:18446744073709551616"})",
       channel_error + "\"__CHANNEL__:18446744073709551616\", expected a channel reference"},
  };
  for (const auto& c : cases) {
    auto r = send(c.path, c.body, kJson);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body;
    EXPECT_EQ(json_of(r), Json(c.error)) << c.path << " " << c.body;
  }
  // No import session was opened, so there is nothing to commit over the vault.
  auto commit = send("/__ipc/db_import_commit", "{}", kJson);
  EXPECT_EQ(commit.status, 400);
}

// Big or deep bodies must be parsed on a worker, so the main thread never stalls on them. members
// has 200,000 members, and deep nests 48,000 arrays past the depth bound.
TEST_F(Gateway, BodiesAreReadOffTheMainThread) {
  std::string members = "{";
  for (int i = 0; i < 200000; ++i) members += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  members.back() = '}';
  // The pad alone is kMainThreadBodyLimit bytes, so with the JSON around it the whole body is past
  // the limit.
  const std::string padded = R"({"cause":null,"pad":")" + std::string(IpcGateway::kMainThreadBodyLimit, 'x') + "\"}";
  const std::string deep = R"({"sql":"SELECT 1","params":)" + nested_arrays(48000) + "}";
  // Worker: answered off the main thread with nothing posted. MainAtOnce: answered inside
  // handle(). MainAfterWorker: read on a worker, then exactly one job posted from that worker to
  // the main thread.
  enum class Where { Worker, MainAtOnce, MainAfterWorker };
  struct Case {
    const char* path;
    std::string body;
    int status;
    Json answer;
    Where where;
  };
  const Case cases[] = {
      {"/__ipc/db_all", deep, 400, "invalid JSON body for command db_all", Where::Worker},
      {"/__ipc/db_run", deep, 400, "invalid JSON body for command db_run", Where::Worker},
      {"/__ipc/db_first", members, 400, "command db_first missing required key sql", Where::Worker},
      {"/__ipc/db_all", "{not json", 400, "invalid JSON body for command db_all", Where::Worker},
      // The two inline commands run on the main thread; a large body is read before they get there.
      {"/__ipc/lock_cause_take", "{}", 200, nullptr, Where::MainAtOnce},
      {"/__ipc/lock_cause_take", padded, 200, nullptr, Where::MainAfterWorker},
      {"/__ipc/lock_fresh_page", deep, 400, "invalid JSON body for command lock_fresh_page", Where::Worker},
      {"/__ipc/version", members, 200, "1.0.0", Where::MainAfterWorker},
  };
  const auto main_thread = std::this_thread::get_id();
  for (const auto& c : cases) {
    // Cleared per case, so the posts of one request are counted alone.
    posted_from_.clear();
    Answer a = call(c.path, c.body, kJson);
    EXPECT_EQ(a.response.status, c.status) << c.path;
    EXPECT_EQ(json_of(a.response), c.answer) << c.path;
    switch (c.where) {
      case Where::Worker:
        EXPECT_NE(a.thread, main_thread) << c.path;
        EXPECT_TRUE(posted_from_.empty()) << c.path;
        break;
      case Where::MainAtOnce:
        EXPECT_TRUE(a.before_return) << c.path;
        EXPECT_TRUE(posted_from_.empty()) << c.path;
        break;
      case Where::MainAfterWorker:
        EXPECT_EQ(a.thread, main_thread) << c.path;
        ASSERT_EQ(posted_from_.size(), 1u) << c.path;
        EXPECT_NE(posted_from_[0], main_thread) << c.path;
        break;
    }
  }
}

// read_body stands in for a body still arriving, and nullopt means it is too large. Once the key
// and the access list admit a request, its body must be read on a worker. A refused request must
// never call read_body at all.
TEST_F(Gateway, BodiesStillToArriveAreReadOnAWorkerOnceAdmitted) {
  const std::string padded = R"({"cause":null,"pad":")" + std::string(1 << 20, 'x') + "\"}";
  struct Case {
    const char* path;
    std::map<std::string, std::string> headers;
    std::optional<std::string> body;  // nothing: too large to read
    int status;
    Json answer;
    bool read;  // whether the body was read at all
  };
  const auto raw =
      std::map<std::string, std::string>{{"x-corvinhall-key", "k3y"}, {"content-type", "application/octet-stream"}};
  const Case cases[] = {
      {"/__ipc/db_first", kJson, R"({"sql":"SELECT 1"})", 400, "command db_first missing required key params", true},
      {"/__ipc/lock_cause_take", kJson, padded, 200, nullptr, true},
      {"/__ipc/version", kJson, "{}", 200, "1.0.0", true},
      {"/__ipc/link_send", raw, "bytes", 400, "closed", true},
      {"/__ipc/import_stage_write", raw, std::nullopt, 413, nullptr, true},
      {"/__ipc/lock_cause_take", kJson, std::nullopt, 413, nullptr, true},
      // A request the key or the access list refuses never has its body read.
      {"/__ipc/version", {{"x-corvinhall-key", "wrong"}}, "{}", 403, "invalid key", false},
      {"/__ipc/Db_first", kJson, "{}", 403, "Command Db_first not allowed by ACL", false},
  };
  const auto main_thread = std::this_thread::get_id();
  for (const auto& c : cases) {
    std::optional<std::thread::id> reader_thread;
    // The bytes are left empty; the body comes only through read_body.
    IpcRequest request{c.path, c.headers, {}, "main", AccessList::Origin::Local, {}};
    // The body is copied into the callback; reader_thread is captured by reference and records
    // whichever thread read.
    request.read_body = [&reader_thread, body = c.body]() -> std::optional<Bytes> {
      reader_thread = std::this_thread::get_id();
      if (!body) return std::nullopt;
      return Bytes(body->begin(), body->end());
    };
    Answer a = call(std::move(request));
    EXPECT_EQ(a.response.status, c.status) << c.path;
    // A 413 answer is plain text, not JSON, so only its content type is checked.
    if (c.status == 413) EXPECT_EQ(a.response.content_type, "text/plain; charset=utf-8") << c.path;
    else EXPECT_EQ(json_of(a.response), c.answer) << c.path;
    ASSERT_EQ(reader_thread.has_value(), c.read) << c.path;
    if (!c.read) continue;
    EXPECT_NE(*reader_thread, main_thread) << c.path;
  }
}

// Two stub commands record the thread they ran on, behind a fresh dispatcher and gateway. Each
// body size is sent through the gateway, then invoked on the dispatcher directly. That is two
// bodies times two routes, giving four runs per command. db_all must never run on the main thread,
// and lock_cause_take must always run on it.
TEST_F(Gateway, CommandsRunWhereTheDispatcherSaysWhetherCalledOrRequested) {
  const auto main_thread = std::this_thread::get_id();
  std::mutex mu;
  std::map<std::string, std::vector<std::thread::id>> ran_on;
  CommandRegistry registry;
  for (const char* name : {"db_all", "lock_cause_take"})
    registry.set(name, [&](App&, const CommandCall& call) {
      std::lock_guard<std::mutex> l(mu);
      ran_on[call.name].push_back(std::this_thread::get_id());
      return Reply::json(Json(nullptr));
    });
  Dispatcher dispatcher(t_.app, std::move(registry));
  // Built without the fake clock, since nothing here depends on time.
  IpcGateway gateway(t_.context.access, dispatcher, "k3y", poster());

  const std::string large = R"({"pad":")" + std::string(IpcGateway::kMainThreadBodyLimit, 'x') + "\"}";
  for (const std::string& body : {std::string("{}"), large}) {
    for (const char* name : {"db_all", "lock_cause_take"}) {
      std::string path = std::string(kIpcPathPrefix) + name;
      Answer a = call(gateway,
                      IpcRequest{path, kJson, Bytes(body.begin(), body.end()), "main", AccessList::Origin::Local, {}});
      EXPECT_EQ(a.response.status, 200) << name;
    }
    std::promise<Reply> task;
    // db_all answers on a worker, so the future is waited on. lock_cause_take must answer before
    // invoke() returns, which the flag checks right after.
    ASSERT_TRUE(dispatcher.invoke(CommandCall{"db_all", Json::object(), {}, "main"},
                                  [&](Reply r) { task.set_value(std::move(r)); }));
    EXPECT_TRUE(task.get_future().get().ok);
    bool inline_answered = false;
    ASSERT_TRUE(dispatcher.invoke(CommandCall{"lock_cause_take", Json::object(), {}, "main"},
                                  [&](Reply) { inline_answered = true; }));
    EXPECT_TRUE(inline_answered);
  }
  std::lock_guard<std::mutex> l(mu);
  ASSERT_EQ(ran_on["db_all"].size(), 4u);
  for (auto id : ran_on["db_all"]) EXPECT_NE(id, main_thread);
  ASSERT_EQ(ran_on["lock_cause_take"].size(), 4u);
  for (auto id : ran_on["lock_cause_take"]) EXPECT_EQ(id, main_thread);
}

// Forty answers are parked with status 200+i and a body of three 7 bytes. Claim tokens[1] with the
// key and you get 201. Claim it again and you get 404. The oldest token is still kept after 39
// newer ones, and the newest gives 239. A prefix of a token, a token with more after it, or no
// token at all gives 404.
TEST_F(Gateway, ParkedAnswersAreClaimedOnceWithTheKey) {
  std::vector<std::string> tokens;
  constexpr int kAnswers = 40;
  for (int i = 0; i < kAnswers; ++i)
    tokens.push_back(
        gateway_.park(IpcResponse{200 + i, "application/octet-stream", Bytes(3, 7)}, gateway_.answer_generation()));
  const std::string path = std::string(kParkedAnswerPrefix);
  const StatusCase cases[] = {
      {"without the key", path + tokens[1], {}, 403},
      {"with the key", path + tokens[1], kJson, 201},
      {"a second time", path + tokens[1], kJson, 404},
      {"the oldest, never dropped for newer ones", path + tokens[0], kJson, 200},
      {"the newest", path + tokens.back(), kJson, 200 + kAnswers - 1},
      {"a token's prefix", path + tokens[2].substr(0, 10), kJson, 404},
      {"a token with more after it", path + tokens[2] + "0", kJson, 404},
      {"no token", path, kJson, 404},
  };
  for (const auto& c : cases) {
    auto r = send(c.path, "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    // Only a successful claim carries the body.
    if (r.status / 100 == 2) EXPECT_EQ(r.body, Bytes(3, 7)) << c.name;
  }
  // Tokens are as unguessable as the run key.
  EXPECT_EQ(tokens[2].size(), 64u);
  EXPECT_NE(tokens[2], tokens[3]);
}

// A body is opened by sending its first piece to the piece path with the total length in a header.
// The answer is a 64-character token. Each later piece goes to the piece path plus the token and
// is answered with null. A command then names the token in x-corvinhall-pieces, and the gathered
// body replaces its own.
TEST_F(Gateway, LargeBodiesGatheredFromPiecesReachTheCommandWhole) {
  const std::string open_path(kBodyPiecePrefix);
  auto headers = [](std::map<std::string, std::string> extra) {
    extra.emplace("x-corvinhall-key", "k3y");
    extra.emplace("content-type", "application/octet-stream");
    return extra;
  };
  // Answers the token of a body sent in `pieces` (checking each answer), for a total of `total`.
  auto send_pieces = [&](const std::vector<std::string>& pieces, std::string total) {
    auto opened = send(open_path, pieces.front(), headers({{std::string(kBodyTotalHeader), total}}));
    EXPECT_EQ(opened.status, 200);
    std::string token = json_of(opened).get<std::string>();
    EXPECT_EQ(token.size(), 64u);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      auto added = send(open_path + token, pieces[i], headers({}));
      EXPECT_EQ(added.status, 200) << i;
      EXPECT_EQ(json_of(added), nullptr) << i;
    }
    return token;
  };
  const std::string name = "0f8fad5b-d9cb-469f-a165-70867728950e.enc";
  std::string body;
  // The bytes run 0 to 250 and repeat, so pieces joined in the wrong order or place would change
  // the hash.
  for (int i = 0; i < 3000; ++i) body += static_cast<char>(i % 251);
  // Three 1000-byte pieces, for a total of 3000.
  std::string token = send_pieces({body.substr(0, 1000), body.substr(1000, 1000), body.substr(2000)}, "3000");
  // The command's own body gives way to the gathered one.
  auto written =
      send("/__ipc/import_stage_write", "ignored", headers({{"qz-name", name}, {"x-corvinhall-pieces", token}}));
  EXPECT_EQ(written.status, 200) << std::string(written.body.begin(), written.body.end());
  auto hashed = send("/__ipc/import_stage_hash", R"({"name":")" + name + "\"}", kJson);
  EXPECT_EQ(json_of(hashed), hex_lower(sha256(as_bytes(body))));

  // JSON arguments gathered from pieces are read as any JSON body, on a worker.
  const std::string args = R"({"offset":0,"pad":")" + std::string(5000, 'x') + "\"}";
  auto json_headers = [&](std::string pieces) {
    auto h = kJson;
    h["x-corvinhall-pieces"] = std::move(pieces);
    return h;
  };
  auto read = send("/__ipc/import_read", "",
                   json_headers(send_pieces({args.substr(0, 10), args.substr(10)}, std::to_string(args.size()))));
  EXPECT_EQ(read.status, 400);
  EXPECT_EQ(json_of(read), "command import_read missing required key length");
  auto version = send("/__ipc/version", "", json_headers(send_pieces({"{", "}"}, "2")));
  EXPECT_EQ(json_of(version), "1.0.0");

  // Whatever keeps a body from being gathered, the page sees the one form of a body that cannot be read.
  std::string unfinished = send_pieces({"ab"}, "4");
  std::string overrun = send_pieces({"ab"}, "3");
  // Every case sends "ab". Naming a body uses it up, whether or not it was whole, so a second
  // naming of token fails. An overrun piece drops its body as well as being refused.
  const StatusCase cases[] = {
      {"a piece without the key", open_path, {{std::string(kBodyTotalHeader), "2"}}, 403},
      {"no length", open_path, headers({}), 413},
      {"a length with a sign", open_path, headers({{std::string(kBodyTotalHeader), "+2"}}), 413},
      {"a length over the limit", open_path,
       headers({{std::string(kBodyTotalHeader), std::to_string(IpcGateway::kMaxBody + 1)}}), 413},
      {"a first piece longer than its length", open_path, headers({{std::string(kBodyTotalHeader), "1"}}), 413},
      {"a piece of no body", open_path + std::string(64, 'a'), headers({}), 413},
      {"a piece running past the end", open_path + overrun, headers({}), 413},
      {"the overrun body, dropped", "/__ipc/import_stage_write",
       headers({{"qz-name", name}, {"x-corvinhall-pieces", overrun}}), 413},
      {"a command naming no body", "/__ipc/import_stage_write",
       headers({{"qz-name", name}, {"x-corvinhall-pieces", "nothing"}}), 413},
      {"a command naming a body not yet whole", "/__ipc/import_stage_write",
       headers({{"qz-name", name}, {"x-corvinhall-pieces", unfinished}}), 413},
      {"a piece of that body, dropped once named", open_path + unfinished, headers({}), 413},
      {"a body named a second time", "/__ipc/import_stage_write",
       headers({{"qz-name", name}, {"x-corvinhall-pieces", token}}), 413},
  };
  for (const auto& c : cases) {
    auto r = send(c.path, "ab", c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    // Every way a gathered body fails looks the same to the page: 413 with one fixed text.
    if (c.status == 413) EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "request body too large") << c.name;
  }
  // The staged file is still the one body written whole.
  auto again = send("/__ipc/import_stage_hash", R"({"name":")" + name + "\"}", kJson);
  EXPECT_EQ(json_of(again), hex_lower(sha256(as_bytes(body))));
}

// A total over kMaxBody is refused inside handle() from the header alone, before read_body is ever
// called.
TEST_F(Gateway, ABodyOverTheLimitIsRefusedBeforeItsFirstPieceIsRead) {
  bool read = false;
  IpcRequest request{
      std::string(kBodyPiecePrefix),
      {{"x-corvinhall-key", "k3y"}, {std::string(kBodyTotalHeader), std::to_string(IpcGateway::kMaxBody + 1)}},
      {},
      "main",
      AccessList::Origin::Local,
      {}};
  request.read_body = [&read]() -> std::optional<Bytes> {
    read = true;
    return Bytes(1, 0);
  };
  Answer a = call(std::move(request));
  EXPECT_EQ(a.response.status, 413);
  EXPECT_TRUE(a.before_return);
  EXPECT_FALSE(read);
}

// The fake dialog picks a 10-byte file. import_pick answers name, parent folder name and size in
// that order. import_read at offset 2 for length 3 answers "234" as raw octet-stream bytes, not
// JSON.
TEST_F(Gateway, AnswersRawBytesAsARawBody) {
  auto file = dir_.path() / "b.corvinhall";
  { std::ofstream(file) << "0123456789"; }
  t_.fakes.dialogs.answer_file(file);
  auto picked = send("/__ipc/import_pick", "{}", kJson);
  ASSERT_EQ(picked.status, 200) << std::string(picked.body.begin(), picked.body.end());
  // Members in their documented order, not sorted.
  EXPECT_EQ(std::string(picked.body.begin(), picked.body.end()),
            R"({"name":"b.corvinhall","folder":")" + dir_.path().filename().string() + R"(","size":10})");
  auto read = send("/__ipc/import_read", R"({"offset":2,"length":3})", kJson);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.content_type, "application/octet-stream");
  EXPECT_EQ(std::string(read.body.begin(), read.body.end()), "234");
}

// The page's leftovers: an answer parked and a body being gathered, both
// carrying a secret, then what drops them.
class Leftovers : public Gateway {
 protected:
  // Wires the fake window's drop hook to the gateway, as the app does when the view's page goes
  // away.
  Leftovers() {
    t_.fakes.window.on_drop = [this] { gateway_.drop_page_leftovers(); };
  }

  // emplace keeps any key already in extra, so a caller's own content type or key would win.
  static std::map<std::string, std::string> raw(std::map<std::string, std::string> extra = {}) {
    extra.emplace("x-corvinhall-key", "k3y");
    extra.emplace("content-type", "application/octet-stream");
    return extra;
  }
  // The token of a body of `total` bytes opened with `first`.
  std::string open_body(const std::string& first, std::size_t total) {
    auto opened =
        send(std::string(kBodyPiecePrefix), first, raw({{std::string(kBodyTotalHeader), std::to_string(total)}}));
    EXPECT_EQ(opened.status, 200);
    return opened.status == 200 ? json_of(opened).get<std::string>() : std::string();
  }
  int claim_status(const std::string& token) {
    return send(std::string(kParkedAnswerPrefix) + token, "", kJson).status;
  }

  // Long enough that a chance match with unrelated heap bytes is not a worry.
  const std::string secret_ = "the master password, long enough to be found in the heap";
};

// Four things must drop the leftovers: the lock_fresh_page command, a session lock, a new page,
// and the app's exit handler. For each, an answer holding the secret is parked and an unfinished
// body is opened with the secret as its first piece. The watch is then armed around the drop, and
// afterwards neither leftover may be claimed or added to.
TEST_F(Leftovers, GoWithALockANewPageAndTheExit) {
  struct Case {
    const char* what;
    std::function<void()> drop;
  };
  const Case cases[] = {
      {"the page's lock",
       [this] { EXPECT_EQ(send("/__ipc/lock_fresh_page", R"({"cause":null})", kJson).status, 200); }},
      {"a session lock", [this] { lock_handler(t_.app, LockCause::Sleep); }},
      {"a new page in the view", [this] { gateway_.drop_page_leftovers(); }},
      {"the exit", [this] { on_exit(t_.app); }},
  };
  for (const auto& c : cases) {
    std::string answer =
        gateway_.park(IpcResponse{200, "application/octet-stream", Bytes(secret_.begin(), secret_.end())},
                      gateway_.answer_generation());
    // The total is two bytes more than the piece, so the body stays unfinished and is still held
    // when the drop comes.
    std::string body = open_body(secret_, secret_.size() + 2);
    freed_watch::seen = false;
    // Armed only around the drop, so no other release of a copy counts; it sees only releases on
    // this thread.
    freed_watch::text = &secret_;
    c.drop();
    freed_watch::text = nullptr;
    EXPECT_FALSE(freed_watch::seen) << c.what << ": a secret was released unwiped";
    // The fresh page finds none of them.
    EXPECT_EQ(claim_status(answer), 404) << c.what;
    EXPECT_EQ(send(std::string(kBodyPiecePrefix) + body, "ab", raw()).status, 413) << c.what;
    EXPECT_EQ(send("/__ipc/import_stage_write", "", raw({{"qz-name", "a.enc"}, {"x-corvinhall-pieces", body}})).status,
              413)
        << c.what;
  }
}

// Work begun before a drop but finished after it must not survive. An answer parked with the
// generation taken before the drop is discarded at once.
TEST_F(Leftovers, ThoseOfRequestsMadeBeforeTheDropAreNotKeptWhenTheyArrive) {
  // An answer made for the page before the drop.
  std::uint64_t before = gateway_.answer_generation();
  gateway_.drop_page_leftovers();
  std::string late =
      gateway_.park(IpcResponse{200, "application/octet-stream", Bytes(secret_.begin(), secret_.end())}, before);
  EXPECT_EQ(claim_status(late), 404);

  // A first piece admitted before the drop and read after it.
  std::promise<void> reading, dropped;
  IpcRequest request{std::string(kBodyPiecePrefix),
                     raw({{std::string(kBodyTotalHeader), "4"}}),
                     {},
                     "main",
                     AccessList::Origin::Local,
                     {}};
  request.read_body = [&]() -> std::optional<Bytes> {
    reading.set_value();
    dropped.get_future().wait();
    return Bytes{'a', 'b'};
  };
  // Plays a lock that happens while the first piece is being read.
  std::thread lock([&] {
    reading.get_future().wait();
    gateway_.drop_page_leftovers();
    dropped.set_value();
  });
  Answer a = call(std::move(request));
  lock.join();
  EXPECT_EQ(a.response.status, 413);
}

// 64 threads each park an answer of 2 MiB (2,097,152 bytes), 128 MiB in all, and claim it twice.
// The first claim must give 200 with exactly its own bytes, and the second must give 404. Each
// thread counts its misses in its own slot of faults, so the slots need no lock.
TEST_F(Leftovers, EveryOneOfManyLargeAnswersIsClaimedOnce) {
  constexpr int kAnswers = 64;
  constexpr std::size_t kSize = 2u << 20;  // past what a reply carries: 128 MiB in all
  // Serializes answer_generation() and handle() as the main thread would, while park() runs
  // outside it, concurrently.
  std::mutex main_thread;                  // claims come to the gateway one at a time, as on the main thread
  std::vector<int> faults(kAnswers, 0);
  std::vector<std::thread> workers;
  for (int i = 0; i < kAnswers; ++i) {
    workers.emplace_back([&, i] {
      // Each answer is its own: its number, then its number's byte over and over.
      auto answer_of = [i] {
        // Fill byte i with i stored in the first bytes, so an answer handed to the wrong thread
        // never compares equal.
        Bytes body(kSize, static_cast<std::uint8_t>(i));
        std::memcpy(body.data(), &i, sizeof i);
        return body;
      };
      std::uint64_t since;
      {
        std::lock_guard<std::mutex> l(main_thread);
        since = gateway_.answer_generation();
      }
      std::string token = gateway_.park(IpcResponse{200, "application/octet-stream", answer_of()}, since);
      for (int round = 0; round < 2; ++round) {
        IpcResponse got;
        {
          std::lock_guard<std::mutex> l(main_thread);
          // got is read right after handle() returns, so this relies on a claim being answered
          // inside handle().
          gateway_.handle(
              IpcRequest{std::string(kParkedAnswerPrefix) + token, kJson, {}, "main", AccessList::Origin::Local, {}},
              [&got](IpcResponse r) { got = std::move(r); });
        }
        bool right = round == 0 ? got.status == 200 && got.body == answer_of() : got.status == 404;
        if (!right) ++faults[i];
      }
    });
  }
  for (auto& worker : workers) worker.join();
  for (int i = 0; i < kAnswers; ++i) EXPECT_EQ(faults[i], 0) << "answer " << i;
}

// Six answers of 16 MiB each, 96 MiB in all, are parked from one thread before any claim. Then a
// small command must still answer, and each claim must return its own bytes.
TEST_F(Leftovers, AnswersWaitingToBeClaimedNeverHoldUpANewOne) {
  // One thread parks them all before any is claimed: a park that waited for claims would never return.
  constexpr int kAnswers = 6;
  constexpr std::size_t kSize = 16u << 20;  // 96 MiB unclaimed in all
  std::vector<std::string> tokens;
  for (int i = 0; i < kAnswers; ++i)
    tokens.push_back(
        gateway_.park(IpcResponse{200, "application/octet-stream", Bytes(kSize, static_cast<std::uint8_t>(i))},
                      gateway_.answer_generation()));
  // Nor a command's answer that comes meanwhile.
  auto small = send("/__ipc/lock_cause_take", "{}", kJson);
  EXPECT_EQ(small.status, 200);
  for (int i = 0; i < kAnswers; ++i) {
    auto got = send(std::string(kParkedAnswerPrefix) + tokens[i], "", kJson);
    ASSERT_EQ(got.status, 200) << i;
    EXPECT_EQ(got.body, Bytes(kSize, static_cast<std::uint8_t>(i))) << i;
  }
}

// left is parked at t0 and claimed at t0+life-1ns, giving 200. claimed_late and a new left are
// parked at t0+life-1ns. After advancing life more, each is exactly life old, and both give 404,
// so an answer of exactly its life has expired. The next park must release the expired ones wiped.
TEST_F(Leftovers, AnAnswerLeftUnclaimedPastItsLifeIsDroppedAndWiped) {
  const auto life = std::chrono::steady_clock::duration(IpcGateway::kParkedAnswerLife);
  auto park = [this](const std::string& text) {
    return gateway_.park(IpcResponse{200, "application/octet-stream", Bytes(text.begin(), text.end())},
                         gateway_.answer_generation());
  };
  std::string left = park(secret_);
  clock_.advance(life - std::chrono::nanoseconds(1));
  std::string claimed_late = park("claimed just in time");
  EXPECT_EQ(claim_status(left), 200) << "claimed just before its life ends";
  left = park(secret_);
  clock_.advance(life);
  EXPECT_EQ(claim_status(claimed_late), 404);
  EXPECT_EQ(claim_status(left), 404);
  // The next answer parked wipes what expired.
  freed_watch::seen = false;
  freed_watch::text = &secret_;
  std::string fresh = park("fresh");
  freed_watch::text = nullptr;
  EXPECT_FALSE(freed_watch::seen) << "a secret was released unwiped";
  EXPECT_EQ(claim_status(fresh), 200);
}

// Two bodies opened at half of kGatheredBodyBytes each fill the bound, so a 64 MiB opening is
// refused.
TEST_F(Leftovers, ABodyLeftHalfGatheredGivesItsClaimBackOnceIdle) {
  const auto idle = std::chrono::steady_clock::duration(GatheredBodies::kIdleLimit);
  const std::string open_path(kBodyPiecePrefix);
  const auto total = [](std::size_t n) { return raw({{std::string(kBodyTotalHeader), std::to_string(n)}}); };
  // Two half-sent bodies hold the whole bound: an import's 64 MiB write is refused.
  std::string left = open_body("ab", IpcGateway::kGatheredBodyBytes / 2);
  std::string sent = open_body("ab", IpcGateway::kGatheredBodyBytes / 2);
  EXPECT_EQ(send(open_path, "a", total(64u << 20)).status, 413);
  // The clock now stands one second short of the idle limit.
  clock_.advance(idle - std::chrono::seconds(1));
  // A piece keeps its body; its idle time counts from when the request came, not when a worker took it.
  IpcRequest piece{open_path + sent, raw(), {}, "main", AccessList::Origin::Local, {}};
  // The read moves the clock 2 s, past the limit. Its 200 shows the idle time is taken from when
  // the request came, not from when the read ended.
  piece.read_body = [this] {
    clock_.advance(std::chrono::seconds(2));
    return std::optional<Bytes>(Bytes{'c', 'd'});
  };
  EXPECT_EQ(call(std::move(piece)).response.status, 200);
  // left went idle past the limit and was dropped, so its half of the bound is free again.
  EXPECT_EQ(send(open_path, "a", total(64u << 20)).status, 200) << "the idle body's claim came back";
  EXPECT_EQ(send(open_path + left, "ab", raw()).status, 413);
  EXPECT_EQ(send(open_path + sent, "ef", raw()).status, 200);
}

// Eight bodies each claim an eighth of the bound but hold only 2 bytes. The rise in peak resident
// memory must stay under 16 MB of bytes, so a claim reserves room without allocating it. Each way
// a body goes away must free its claim.
TEST_F(Leftovers, BodiesBeingGatheredClaimAtMostTheBoundAndHoldOnlyTheirBytes) {
  constexpr std::size_t kEach = IpcGateway::kGatheredBodyBytes / 8;
  std::vector<std::string> tokens;
  auto rise = test::peak_rise([&] {
    for (int i = 0; i < 8; ++i) tokens.push_back(open_body("ab", kEach));
  });
  // peak_rise gives nothing where the platform cannot measure peak resident memory.
  ASSERT_TRUE(rise) << "the peak resident memory cannot be measured here";
  EXPECT_LT(*rise, 16u * 1000 * 1000 * test::kResidentPerByte);
  const std::string open_path(kBodyPiecePrefix);
  const auto total = [](std::size_t n) { return raw({{std::string(kBodyTotalHeader), std::to_string(n)}}); };
  // The bound is full, so even one more byte is refused.
  EXPECT_EQ(send(open_path, "a", total(1)).status, 413) << "one past the bound";
  // A command naming a body not yet whole drops it, and its claim goes with it.
  EXPECT_EQ(
      send("/__ipc/import_stage_write", "", raw({{"qz-name", "a.enc"}, {"x-corvinhall-pieces", tokens[0]}})).status,
      413);
  tokens[0] = open_body("ab", kEach);
  EXPECT_EQ(send(open_path, "a", total(1)).status, 413);
  // So does a piece that cannot be read.
  IpcRequest unreadable{open_path + tokens[1], raw(), {}, "main", AccessList::Origin::Local, {}};
  unreadable.read_body = [] { return std::optional<Bytes>(); };
  EXPECT_EQ(call(std::move(unreadable)).response.status, 413);
  tokens[1] = open_body("ab", kEach);
  // Drops all eight, so a single body of the whole bound now fits.
  gateway_.drop_page_leftovers();
  EXPECT_EQ(send(open_path, "a", total(IpcGateway::kGatheredBodyBytes)).status, 200) << "all freed";
}

// parse_request_json must give what Json::parse gives, including non-object tops, member order, a
// repeat kept in its first place with its last value, escapes and surrogate pairs, and whitespace.
// Empty input, trailing commas or content, a lone surrogate, an invalid UTF-8 byte, and a NUL byte
// anywhere are refused. The NUL strings are built with explicit lengths so the NUL stays in.
TEST(RequestJson, ParsesAsTheJsonReaderDoes) {
  const std::string bodies[] = {
      "{}",
      "[]",
      "5",
      R"("text")",
      R"({"b":1,"a":2})",  // members keep their order
      R"({"a":1,"a":2})",
      R"({"a":1,"b":2,"a":3,"c":4,"b":5})",  // a repeat keeps its first place and takes the last value
      R"([{"x":{"y":[{"z":[]}]}},{}])",
      R"({"sql":"SELECT ?","params":[1,-2,18446744073709551615,-9223372036854775808,1.5,1e3,true,false,null,"x",{"stagedFile":"f.enc"},[[]]]})",
      R"({"text":"caf\u00e9 \ud83d\ude00 \"q\" \\ \n"})",
      "{\"text\":\"pl\xc3\xa4in UTF-8\"}",
      " \t\n{ \"a\" : [ 1 , 2 ] }\n",
  };
  for (const auto& b : bodies) {
    auto got = parse_request_json(as_bytes(b));
    ASSERT_TRUE(got) << b;
    // Comparing dumps also checks member order, which operator== on objects might not.
    EXPECT_EQ(got->dump(), Json::parse(b).dump()) << b;
  }
  const std::string refused[] = {
      "",
      "{not json",
      "[1,]",
      "{\"a\":1,}",
      "{} x",
      R"("\ud800")",
      "\"\xff\"",
      "{\"a\"}",
      "nul",
      "[1 2]",
      std::string("8\0junk", 6),
      std::string("{}\0", 3),
      std::string("{\"a\":\"b\0\"}", 10),
  };
  for (const auto& b : refused) EXPECT_FALSE(parse_request_json(as_bytes(b))) << b;
}

// kMaxRequestDepth is an exact bound for arrays, objects and a mix of both. Depths far past it,
// and a million unclosed arrays, must be refused without using up the stack.
TEST(RequestJson, NestingIsBoundedAndNeverExhaustsTheStack) {
  struct Case {
    const char* what;
    std::string body;
    bool accepted;
  };
  const Case cases[] = {
      {"arrays at the limit", nested_arrays(kMaxRequestDepth), true},
      {"arrays one past it", nested_arrays(kMaxRequestDepth + 1), false},
      {"objects at the limit", nested_objects(kMaxRequestDepth), true},
      {"objects one past it", nested_objects(kMaxRequestDepth + 1), false},
      {"mixed at the limit", nested_mixed(kMaxRequestDepth), true},
      {"mixed one past it", nested_mixed(kMaxRequestDepth + 1), false},
      {"params 48,000 arrays deep", R"({"sql":"SELECT 1","params":)" + nested_arrays(48000) + "}", false},
      {"200,000 arrays deep", nested_arrays(200000), false},
      {"200,000 objects deep", nested_objects(200000), false},
      {"a million unclosed arrays", std::string(1000000, '['), false},
  };
  for (const auto& c : cases) {
    auto got = parse_request_json(as_bytes(c.body));
    EXPECT_EQ(got.has_value(), c.accepted) << c.what;
    if (got && c.accepted) EXPECT_EQ(got->dump(), Json::parse(c.body).dump()) << c.what;
  }
}

// 200,000 members, then 20,000 repeats with negated values, one for every tenth key. The size
// stays 200,000, order follows first appearance, and k10 reads -10 while k0 reads 0.
TEST(RequestJson, ManyMembersKeepTheirOrderAndTheLastValueOfARepeat) {
  // 200,000 members; every tenth key comes again at the end with a new value.
  constexpr std::size_t kMembers = 200000;
  std::string body = "{";
  for (std::size_t i = 0; i < kMembers; ++i) body += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  for (std::size_t i = 0; i < kMembers; i += 10) body += "\"k" + std::to_string(i) + "\":-" + std::to_string(i) + ",";
  body.back() = '}';
  auto got = parse_request_json(as_bytes(body));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), kMembers);
  std::size_t i = 0;
  for (const auto& [key, value] : got->items()) {
    ASSERT_EQ(key, "k" + std::to_string(i));
    ASSERT_EQ(value.get<std::int64_t>(), i % 10 == 0 ? -static_cast<std::int64_t>(i) : static_cast<std::int64_t>(i));
    ++i;
  }
}

// Only the parse is watched, so any buffer released during parsing must already have the secret
// wiped. The third body holds the secret twice, once nested inside an object in an array.
TEST(RequestJson, LeavesNoCopyOfASecretInReleasedMemory) {
  const std::string secret = "correct horse battery staple, long enough for the heap";
  const std::string bodies[] = {
      R"({"text":")" + secret + R"("})",
      R"({"other":"x","text":")" + secret + R"(","more":[1,2,3]})",
      R"({"a":1,"b":2,"c":3,"d":4,"params":["x",")" + secret + R"(",1,2,3,4,5,6,7,8,9,{"e":")" + secret +
          R"("}],"f":5,"g":6,"h":7})",
  };
  for (const auto& b : bodies) {
    Bytes body(b.begin(), b.end());
    freed_watch::seen = false;
    freed_watch::text = &secret;
    auto parsed = parse_request_json(body);
    freed_watch::text = nullptr;
    ASSERT_TRUE(parsed) << b;
    EXPECT_EQ(parsed->dump(), Json::parse(b).dump());
    EXPECT_FALSE(freed_watch::seen) << "a copy of the secret was released unwiped: " << b;
  }
}

}  // namespace
}  // namespace corvinhall

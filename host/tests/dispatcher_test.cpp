/*
 * Tests the command table and the dispatcher that routes a named call to its registered body.
 * Lookups must match names exactly. Inline commands answer on the caller's thread before invoke
 * returns, and tasks run on worker threads. A body that throws or is missing answers an error, and
 * a body that is not a JSON object is refused before any body runs. Commands marked may_stall must
 * not keep other tasks waiting, and refused calls are reported to their command's refused hook.
 * Most tests catch the answer in a promise set by the callback, so the test thread blocks until a
 * reply arrives on whatever thread produced it.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "test_support.h"

namespace corvinhall {
namespace {

// find_command must return each entry's own position in kCommands, computed as a pointer
// difference, so lookup and table order agree. The set catches duplicate names: 42 entries but
// fewer distinct names would fail the second count.
TEST(CommandTable, HoldsTheFortyTwoNamesWithTheirRunModes) {
  ASSERT_EQ(config::kCommands.size(), 42u);
  std::set<std::string_view> names;
  std::size_t inline_count = 0;
  for (const auto& c : config::kCommands) {
    names.insert(c.name);
    EXPECT_EQ(find_command(c.name), std::optional<std::size_t>(&c - config::kCommands.data())) << c.name;
    if (c.mode == config::RunMode::Inline) {
      ++inline_count;
      EXPECT_TRUE(c.name == "lock_fresh_page" || c.name == "lock_cause_take") << c.name;
    }
    // No command name is 21 bytes long, which the 21-byte probe in the next test depends on.
    EXPECT_NE(c.name.size(), 21u) << c.name;
  }
  EXPECT_EQ(names.size(), 42u);
  EXPECT_EQ(inline_count, 2u);
}

TEST(CommandTable, MatchesNamesExactly) {
  struct Case {
    const char* name;
    bool found;
  };
  // Lookup is sensitive to case and whitespace. A prefix, an extension or the empty string of a
  // real name misses.
  const Case cases[] = {
      {"db_all", true},
      {"DB_ALL", false},
      {"Db_all", false},
      {"db_all ", false},
      {" db_all", false},
      {"db_alll", false},
      {"db_al", false},
      {"", false},
      {"sync_folder_copy_out", true},
      {"clipboard_write_secret", true},
      {"clipboard_clear_if_ours", true},
      {"clipboard_clear_if_ourss", false},  // 24 bytes
      {"abcdefghijklmnopqrstu", false},     // 21 bytes: no command has that length
      {"listen", false},                    // a shell built-in, not a command
  };
  for (const auto& c : cases) EXPECT_EQ(find_command(c.name).has_value(), c.found) << '"' << c.name << '"';
}

// Answers the called name so a reply can be traced to a body having run.
Reply body_echo(App&, const CommandCall& call) { return Reply::json(Json{{"name", call.name}}); }

TEST(Dispatcher, RunsInlineCommandsBeforeReturningAndTasksElsewhere) {
  test::TestApp t(std::nullopt);
  CommandRegistry r;
  auto main_thread = std::this_thread::get_id();
  std::atomic<bool> task_on_other_thread{false};
  r.set("lock_cause_take", body_echo);
  // db_all is a task command, so its body records whether it ran off the test thread.
  r.set("db_all", [&](App&, const CommandCall& call) {
    task_on_other_thread = std::this_thread::get_id() != main_thread;
    return body_echo(t.app, call);
  });
  Dispatcher d(t.app, std::move(r));

  bool answered = false;
  EXPECT_TRUE(d.invoke(CommandCall{"lock_cause_take", Json::object(), {}, "main"}, [&](Reply) { answered = true; }));
  EXPECT_TRUE(answered) << "an inline command answers before the dispatcher returns";

  std::promise<Reply> p;
  EXPECT_TRUE(d.invoke(CommandCall{"db_all", Json::object(), {}, "main"}, [&](Reply rep) { p.set_value(rep); }));
  auto rep = p.get_future().get();
  EXPECT_TRUE(rep.ok);
  EXPECT_TRUE(task_on_other_thread);
}

// invoke reports false for a name outside the table and must never call the answer callback.
// "DB_ALL" differs from a real name only in case.
TEST(Dispatcher, UnknownNamesAreNotHandledAndNeverAnswered) {
  test::TestApp t(std::nullopt);
  Dispatcher d(t.app, CommandRegistry{});
  bool answered = false;
  EXPECT_FALSE(d.invoke(CommandCall{"DB_ALL", Json::object(), {}, "main"}, [&](Reply) { answered = true; }));
  EXPECT_FALSE(answered);
}

TEST(Dispatcher, ABodyThatThrowsAnswersAnErrorAndTheWorkerLivesOn) {
  test::TestApp t(std::nullopt);
  CommandRegistry r;
  r.set("db_exec", [](App&, const CommandCall&) -> Reply { throw std::runtime_error("bug"); });
  r.set("db_first", body_echo);
  Dispatcher d(t.app, std::move(r));
  // The throwing command runs first, so a successful db_first afterwards shows the throw became an
  // error reply and did not stop the worker.
  for (const char* name : {"db_exec", "db_first"}) {
    std::promise<Reply> p;
    ASSERT_TRUE(d.invoke(CommandCall{name, Json::object(), {}, "main"}, [&](Reply rep) { p.set_value(rep); }));
    auto rep = p.get_future().get();
    EXPECT_EQ(rep.ok, std::string(name) == "db_first") << name;
  }
}

// db_open is in the table but the registry is empty. The reply is not ok and its value is a JSON
// string, not an object.
TEST(Dispatcher, ACommandWithoutABodyAnswersAnErrorText) {
  test::TestApp t(std::nullopt);
  Dispatcher d(t.app, CommandRegistry{});
  std::promise<Reply> p;
  ASSERT_TRUE(d.invoke(CommandCall{"db_open", Json::object(), {}, "main"}, [&](Reply rep) { p.set_value(rep); }));
  auto rep = p.get_future().get();
  EXPECT_FALSE(rep.ok);
  EXPECT_TRUE(std::get<Json>(rep.value).is_string());
}

// JSON bodies that are not an object of arguments, with the name the refusal gives their type.
struct NonObjectBody {
  Json body;
  const char* type;
};
// A one-element array holding an object still counts as a sequence. Only the top-level type
// matters.
const NonObjectBody kNonObjectBodies[] = {
    {Json::array(), "sequence"},
    {Json::array({Json::object({{"snapshotFor", "v"}})}), "sequence"},
    {5, "integer `5`"},
    {-1, "integer `-1`"},
    {1.5, "floating point `1.5`"},
    {nullptr, "null"},
    {"x", "string \"x\""},
    {"", "string \"\""},
    {true, "boolean `true`"},
    {false, "boolean `false`"},
};

// All 42 commands get a counting body, and each of the 10 bodies must be refused with the exact
// message. For example, db_all with body 5 gives "invalid args for command `db_all`: invalid type:
// integer `5`, expected a map". ran stays 0.
TEST(Dispatcher, ANonObjectBodyIsRefusedBeforeAnyCommandRuns) {
  test::TestApp t(std::nullopt);
  std::atomic<int> ran{0};
  CommandRegistry r;
  for (const auto& c : config::kCommands)
    r.set(c.name, [&](App&, const CommandCall&) {
      ++ran;
      return Reply::json(nullptr);
    });
  Dispatcher d(t.app, std::move(r));
  for (const auto& c : config::kCommands) {
    for (const auto& b : kNonObjectBodies) {
      std::promise<Reply> p;
      ASSERT_TRUE(d.invoke(CommandCall{std::string(c.name), b.body, {}, "main"}, [&](Reply rep) { p.set_value(rep); }));
      auto rep = p.get_future().get();
      ASSERT_FALSE(rep.ok) << c.name << " " << b.body.dump();
      EXPECT_EQ(std::get<Json>(rep.value), Json("invalid args for command `" + std::string(c.name) +
                                                "`: invalid type: " + b.type + ", expected a map"))
          << c.name;
    }
  }
  EXPECT_EQ(ran.load(), 0);
  // An object, even an empty one, and a raw body still reach the command.
  for (std::variant<Json, Bytes> body :
       {std::variant<Json, Bytes>(Json::object()), std::variant<Json, Bytes>(Bytes{1})}) {
    std::promise<Reply> p;
    ASSERT_TRUE(d.invoke(CommandCall{"db_import_begin", body, {}, "main"}, [&](Reply rep) { p.set_value(rep); }));
    EXPECT_TRUE(p.get_future().get().ok);
  }
  // One run for the empty object and one for the raw Bytes body.
  EXPECT_EQ(ran.load(), 2);
}

// A real home folder is used so db_import_begin runs its real body instead of a registry stub.
TEST(Dispatcher, ANonObjectBodyOpensNoImportSession) {
  test::TempDir dir;
  test::TestApp t(dir.path());
  for (const auto& b : kNonObjectBodies) {
    auto rep = t.call("db_import_begin", b.body);
    EXPECT_FALSE(rep.ok) << b.body.dump();
    // With a session open, committing would replace the vault.
    EXPECT_FALSE(t.call("db_import_commit").ok) << b.body.dump();
  }
  // The default empty-object body opens a session, and abort closes it again.
  ASSERT_TRUE(t.call("db_import_begin").ok);
  EXPECT_TRUE(t.call("db_import_abort").ok);
}

// Each answer increments the counter, and the answer that brings it to kCalls sets the promise.
// set_value is reached at most once, because the count can equal kCalls only once.
TEST(Dispatcher, ManyConcurrentTasksEachAnswerOnce) {
  test::TestApp t(std::nullopt);
  CommandRegistry r;
  r.set("db_all", body_echo);
  Dispatcher d(t.app, std::move(r));
  constexpr int kCalls = 500;
  std::atomic<int> answers{0};
  std::promise<void> all;
  for (int i = 0; i < kCalls; ++i) {
    d.invoke(CommandCall{"db_all", Json::object(), {}, "main"}, [&](Reply) {
      if (++answers == kCalls) all.set_value();
    });
  }
  all.get_future().wait();
  EXPECT_EQ(answers.load(), kCalls);
}

TEST(Dispatcher, ACommandThatMayStallHoldsNoWorker) {
  // Four stalled link_send calls outnumber the two workers, so db_all can only answer if stalling
  // calls hold no worker.
  test::TestApp t(std::nullopt);  // two workers
  std::promise<void> release;
  auto released = release.get_future().share();
  CommandRegistry r;
  r.set(
      "link_send",
      [released](App&, const CommandCall&) {
        // Every link_send body blocks on the same shared future until release is set.
        released.wait();
        return Reply::json(nullptr);
      },
      CommandTraits{.may_stall = true, .refused = {}});
  r.set("db_all", body_echo);
  // lock_cause_take is an inline command, so registering it as may_stall throws logic_error.
  EXPECT_THROW(r.set("lock_cause_take", body_echo, CommandTraits{.may_stall = true, .refused = {}}), std::logic_error);
  Dispatcher d(t.app, std::move(r));
  std::vector<std::future<Reply>> stalled;
  for (int i = 0; i < 4; ++i) {
    auto p = std::make_shared<std::promise<Reply>>();
    stalled.push_back(p->get_future());
    d.invoke(CommandCall{"link_send", Bytes{1}, {}, "main"}, [p](Reply rep) { p->set_value(std::move(rep)); });
  }
  auto other = std::make_shared<std::promise<Reply>>();
  auto answered = other->get_future();
  d.invoke(CommandCall{"db_all", Json::object(), {}, "main"}, [other](Reply rep) { other->set_value(std::move(rep)); });
  // No early return: every task must end before the dispatcher goes.
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "it waited for a worker";
  // The stalled calls are still unanswered after db_all answered.
  for (auto& f : stalled) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  for (auto& f : stalled) EXPECT_TRUE(f.get().ok);
  answered.wait();
}

// The call is given as a CallSource whose reader either yields a CommandCall or fails with a
// RefusedCall. The refused hook records calls under mu and wakes the waiting test thread.
TEST(Dispatcher, ACallRefusedBeforeItsBodyRunsIsToldToItsCommand) {
  test::TestApp t(std::nullopt);
  std::mutex mu;
  std::condition_variable told;
  std::vector<RefusedCall> refused;
  std::atomic<int> ran{0};
  CommandRegistry r;
  r.set(
      "link_send",
      [&](App&, const CommandCall&) {
        ++ran;
        return Reply::json(nullptr);
      },
      CommandTraits{.may_stall = false, .refused = [&](App&, const RefusedCall& call) {
                      std::lock_guard<std::mutex> l(mu);
                      refused.push_back(call);
                      told.notify_all();
                    }});
  Dispatcher d(t.app, std::move(r));
  // These headers must come back unchanged in the RefusedCall.
  const std::map<std::string, std::string> headers = {{"qz-seq", "3"}};
  auto answer_of = [&](CallSource source) {
    auto p = std::make_shared<std::promise<Reply>>();
    auto f = p->get_future();
    d.dispatch(
        *find_command("link_send"), std::move(source), [p](Reply rep) { p->set_value(std::move(rep)); }, MainPoster{});
    return f;
  };
  struct Case {
    const char* name;
    bool read;  // the call could be read
    std::variant<Json, Bytes> body;
    bool runs;
  };
  const Case cases[] = {
      {"its body could not be read", false, Json::object(), false},
      {"its body is no object", true, Json::array(), false},
      {"it runs", true, Bytes{1}, true},
  };
  for (const Case& c : cases) {
    // A call that cannot be read is answered by its reader (the gateway), not by the dispatcher.
    auto f = answer_of(CallSource{[&]() -> Result<CommandCall, RefusedCall> {
                                    if (!c.read) return err(RefusedCall{headers});
                                    return CommandCall{"link_send", c.body, headers, "main"};
                                  },
                                  false});
    // The body is no object, so the dispatcher answers an error and also calls the refused hook.
    // The runnable case answers ok and calls no hook.
    if (c.read) EXPECT_EQ(f.get().ok, c.runs) << c.name;
    std::unique_lock<std::mutex> l(mu);
    if (c.runs) {
      EXPECT_TRUE(refused.empty()) << c.name;
      continue;
    }
    // The hook may run on another thread, so the test waits on the condition with a 10-second
    // limit rather than checking at once.
    ASSERT_TRUE(told.wait_for(l, std::chrono::seconds(10), [&] { return !refused.empty(); })) << c.name;
    ASSERT_EQ(refused.size(), 1u) << c.name;
    EXPECT_EQ(refused[0].headers, headers) << c.name;
    EXPECT_GT(refused[0].admitted_as, 0u) << c.name;
    refused.clear();
  }
  // Only the runnable case reached the body.
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace corvinhall

/*
 * Tests the lock path of the host. The lock_fresh_page command tears down what the host holds,
 * reloads the page and keeps one lock cause, which lock_cause_take hands out once. lock_handler
 * runs the teardown directly and then emits kLockEvent, and watch_page_loss does the same teardown
 * when the page's process ends. start_lock_events wires a LockHandlerCell to the session watcher,
 * and SessionFilter turns raw session signals into at most one Cause per lock. Each test builds
 * its own Harness, whose fakes count reloads, drops, covers and events, and whose states can be
 * poisoned to show that a step is skipped while the rest still runs.
 */
#include "wiring/lock.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/clipboard_guard.h"
#include "desktop_harness.h"
#include "phone/link.h"
#include "phone/transfer_commands.h"
#include "shell/session_filter.h"

namespace corvinhall {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::reply_json;
using testing::write_text;
using Cause = shell::SessionEvents::Cause;

// Each case first keeps "user-switch", so a null take afterwards proves that the cause was
// replaced and not left over. Only the five exact texts are kept. A capitalised word, a trailing
// space, an empty string, an unknown word, a JSON null and an absent key all leave nothing kept.
// The command itself always answers null.
TEST(LockCommands, KeptCauseIsHandedOutOnce) {
  struct Case {
    Json cause;  // absent when null is not even sent
    bool send;
    Json first;
  };
  const Case cases[] = {
      {"idle", true, "idle"},
      {"sleep", true, "sleep"},
      {"screen-off", true, "screen-off"},
      {"screen-lock", true, "screen-lock"},
      {"user-switch", true, "user-switch"},
      {"Sleep", true, nullptr},
      {"sleep ", true, nullptr},
      {"", true, nullptr},
      {"reboot", true, nullptr},
      {nullptr, true, nullptr},
      {nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    Harness h;
    // An earlier kept cause is always replaced, also by nothing.
    ASSERT_TRUE(h.call("lock_fresh_page", Json{{"cause", "user-switch"}}).ok);
    Json args = Json::object();
    // When send is false the key is left out entirely, which is a different request from sending
    // null.
    if (c.send) args["cause"] = c.cause;
    auto r = h.call("lock_fresh_page", args);
    ASSERT_TRUE(r.ok) << c.cause;
    EXPECT_EQ(reply_json(r), nullptr);
    // Two takes in a row: the first gets the kept cause and the second gets null, so a take
    // empties the holder.
    EXPECT_EQ(reply_json(h.call("lock_cause_take")), c.first) << c.cause;
    EXPECT_EQ(reply_json(h.call("lock_cause_take")), nullptr) << c.cause;
    // One reload comes from the priming call and one from the call under test.
    EXPECT_EQ(h.fakes.window.reloads, 2) << c.cause;
  }
}

// A cause of the wrong JSON type fails argument parsing before any step runs. The reload count
// stays at the one from the priming call, and the earlier "sleep" is still kept.
TEST(LockCommands, BadArgumentsChangeNothing) {
  Harness h;
  ASSERT_TRUE(h.call("lock_fresh_page", Json{{"cause", "sleep"}}).ok);
  auto r = h.call("lock_fresh_page", Json{{"cause", 7}});
  EXPECT_FALSE(r.ok);
  // The error text is matched exactly, so any change to the argument error wording must be
  // mirrored here.
  EXPECT_EQ(reply_json(r),
            "invalid args `cause` for command `lock_fresh_page`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(h.fakes.window.reloads, 1);
  EXPECT_EQ(reply_json(h.call("lock_cause_take")), "sleep");
}

// With the cause holder poisoned, the command still succeeds and reloads; the cause is just not
// kept, so the take answers null.
TEST(LockCommands, PoisonedHolderStillReloads) {
  Harness h;
  h.states.lock_cause.poison();
  EXPECT_EQ(reply_json(h.call("lock_fresh_page", Json{{"cause", "sleep"}})), nullptr);
  EXPECT_EQ(h.fakes.window.reloads, 1);
  EXPECT_EQ(reply_json(h.call("lock_cause_take")), nullptr);
}

// Each case poisons one holder before the command. Poisoning the database state is the only case
// that leaves the open import's .importing file in place. The staging directory and the caches are
// cleared in every case. The cause is kept unless its own holder is the one poisoned.
TEST(LockCommands, APoisonedStateSkipsOnlyItsOwnStep) {
  struct Case {
    const char* what;
    std::function<void(AppStates&)> poison;
    bool import_aborted;
    Json kept;
  };
  const Case cases[] = {
      {"nothing poisoned", [](AppStates&) {}, true, "sleep"},
      {"database state", [](AppStates& s) { s.db.poison(); }, false, "sleep"},
      {"clipboard state", [](AppStates& s) { s.clipboard.poison(); }, true, "sleep"},
      {"transfer holder", [](AppStates& s) { s.transfer.poison(); }, true, "sleep"},
      {"link holder", [](AppStates& s) { s.link.poison(); }, true, "sleep"},
      {"lock cause holder", [](AppStates& s) { s.lock_cause.poison(); }, true, nullptr},
  };
  for (const auto& c : cases) {
    Harness h;
    // Beginning an import creates vault.sqlite.importing, and that file's removal is the sign that
    // the import was aborted.
    ASSERT_TRUE(h.call("db_import_begin").ok) << c.what;
    write_text(h.data_dir() / "import-files" / "x.enc", "x");
    write_text(h.data_dir() / "caches" / "c.bin", "c");
    c.poison(h.states);
    auto r = h.call("lock_fresh_page", Json{{"cause", "sleep"}});
    ASSERT_TRUE(r.ok) << c.what << ": " << reply_json(r).dump();
    EXPECT_EQ(reply_json(r), nullptr) << c.what;
    EXPECT_EQ(h.fakes.window.reloads, 1) << c.what;
    EXPECT_EQ(!fs::exists(h.data_dir() / "vault.sqlite.importing"), c.import_aborted) << c.what;
    EXPECT_FALSE(fs::exists(h.data_dir() / "import-files")) << c.what;
    EXPECT_TRUE(fs::is_empty(h.data_dir() / "caches")) << c.what;
    EXPECT_EQ(reply_json(h.call("lock_cause_take")), c.kept) << c.what;
  }
}

// A plain lock_fresh_page removes the import-files staging directory, empties caches and clears a
// clipboard secret, but keeps the live vault.sqlite. No kLockEvent is sent, as the page started
// the lock itself.
TEST(LockCommands, FreshPageTearsDownAndRemovesTheImportStaging) {
  Harness h;
  write_text(h.data_dir() / "import-files" / "x.enc", "x");
  write_text(h.data_dir() / "caches" / "c.bin", "c");
  write_text(h.data_dir() / "vault.sqlite", "v");
  // The secret goes through the clipboard state, so the lock's clear has something it knows about
  // to remove.
  ASSERT_TRUE(write_secret(h.states.clipboard, h.fakes.clipboard, SecureString(std::string("pw"))));
  ASSERT_TRUE(h.call("lock_fresh_page", Json{{"cause", "idle"}}).ok);
  EXPECT_FALSE(fs::exists(h.data_dir() / "import-files"));
  EXPECT_TRUE(fs::is_empty(h.data_dir() / "caches"));
  EXPECT_TRUE(fs::exists(h.data_dir() / "vault.sqlite"));
  EXPECT_EQ(h.fakes.clipboard.text(), std::nullopt);
  EXPECT_TRUE(h.emitted(kLockEvent).empty());  // the page locked itself; nothing to tell it
}

// The first import is committed so that a live vault with table t exists. A second import is then
// left open when the page locks. Afterwards the importing file and its journal are gone, the late
// commit fails because no import is open, and a query on t still succeeds on the live vault.
TEST(LockCommands, FreshPageAbortsAnOpenImportAndKeepsTheLiveVault) {
  Harness h;
  ASSERT_TRUE(h.call("db_import_begin").ok);
  ASSERT_TRUE(h.call("db_exec", Json{{"sql", "CREATE TABLE t(x)"}}).ok);
  ASSERT_TRUE(h.call("db_import_commit").ok);
  ASSERT_TRUE(h.call("db_import_begin").ok);
  ASSERT_TRUE(fs::exists(h.data_dir() / "vault.sqlite.importing"));
  ASSERT_TRUE(h.call("lock_fresh_page", Json{{"cause", "sleep"}}).ok);
  EXPECT_FALSE(fs::exists(h.data_dir() / "vault.sqlite.importing"));
  EXPECT_FALSE(fs::exists(h.data_dir() / "vault.sqlite.importing-journal"));
  EXPECT_TRUE(fs::exists(h.data_dir() / "vault.sqlite"));
  auto finish = h.call("db_import_commit");
  EXPECT_FALSE(finish.ok) << "the import is gone";
  auto rows = h.call("db_all", Json{{"sql", "SELECT count(*) AS n FROM t"}, {"params", Json::array()}});
  EXPECT_TRUE(rows.ok) << reply_json(rows).dump() << ": the live vault is still open";
}

// When no database command has run yet, the command leaves the database state holding null rather
// than opening anything, yet it still removes the staging directory.
TEST(LockCommands, FreshPageBeforeAnyDatabaseWorkLeavesTheDatabaseStateEmpty) {
  Harness h;
  write_text(h.data_dir() / "import-files" / "x.enc", "x");
  ASSERT_TRUE(h.call("lock_fresh_page").ok);
  EXPECT_EQ(*h.states.db.lock(), nullptr);
  EXPECT_FALSE(fs::exists(h.data_dir() / "import-files"));
}

// The page's process ending on its own takes the page's memory, not what the host holds for it: that
// goes as at a lock, and the next import is not refused by the one left open.
TEST(PageLoss, RunsEveryStepOfALockThenBringsThePageBackFresh) {
  Harness h;
  // Installing the watcher sets the fake window's page_lost callback, which the next line checks.
  watch_page_loss(h.app);
  ASSERT_TRUE(h.fakes.window.page_lost);
  // A cause is kept here so the final take can show that the page loss clears it.
  ASSERT_TRUE(h.call("lock_fresh_page", Json{{"cause", "sleep"}}).ok);  // a cause kept from before
  // A link is started on the fake events and put in its holder, so the teardown has a live link to
  // stop.
  auto started = phone::Link::start(h.fakes.events, 7);
  ASSERT_TRUE(started) << started.error();
  auto link = started->link;
  *h.states.link.lock() = link;
  ASSERT_TRUE(h.call("db_import_begin").ok);
  ASSERT_TRUE(fs::exists(h.data_dir() / "vault.sqlite.importing"));
  write_text(h.data_dir() / "import-files" / "x.enc", "x");
  write_text(h.data_dir() / "caches" / "c.bin", "c");
  ASSERT_TRUE(write_secret(h.states.clipboard, h.fakes.clipboard, SecureString(std::string("pw"))));

  // Simulates the page's process ending on its own.
  h.fakes.window.page_lost();

  EXPECT_EQ(h.fakes.clipboard.text(), std::nullopt);
  EXPECT_TRUE(link->stopped());
  EXPECT_EQ(*h.states.link.lock(), nullptr);
  EXPECT_FALSE(fs::exists(h.data_dir() / "vault.sqlite.importing"));
  EXPECT_FALSE(fs::exists(h.data_dir() / "import-files"));
  EXPECT_TRUE(fs::is_empty(h.data_dir() / "caches"));
  // These counts cover both the earlier lock_fresh_page call and the page loss.
  EXPECT_EQ(h.fakes.window.drops, 2);
  EXPECT_EQ(h.fakes.window.reloads, 2);
  EXPECT_EQ(reply_json(h.call("lock_cause_take")), nullptr) << "the fresh page starts on no kept cause";
  EXPECT_TRUE(h.emitted(kLockEvent).empty()) << "no page is there to tell";
  // A new import can begin, so the one left open was aborted rather than left blocking.
  auto next = h.call("db_import_begin");
  EXPECT_TRUE(next.ok) << reply_json(next).dump();
}

TEST(LockHandler, TearsDownInOrderThenTellsThePage) {
  Harness h;
  write_text(h.data_dir() / "caches" / "c.bin", "c");
  ASSERT_TRUE(write_secret(h.states.clipboard, h.fakes.clipboard, SecureString(std::string("pw"))));
  bool cache_full_at_clear = false;
  // Starts away from the expected 0, so the check fails if the hook never runs.
  std::size_t events_at_clear = 99;
  int covers_at_clear = 0;
  // The clear and drop hooks record the state at the moment each happens. Together they pin the
  // order: cover, clipboard clear, cache emptied, leftovers dropped, and only then the event.
  h.fakes.clipboard.on_clear([&] {
    cache_full_at_clear = fs::exists(h.data_dir() / "caches" / "c.bin");
    events_at_clear = h.fakes.events.all().size();
    covers_at_clear = h.fakes.window.covers;
  });
  bool cache_empty_at_drop = false;
  std::size_t events_at_drop = 99;
  h.fakes.window.on_drop = [&] {
    cache_empty_at_drop = fs::is_empty(h.data_dir() / "caches");
    events_at_drop = h.fakes.events.all().size();
  };
  // Called directly, with no session watcher involved.
  lock_handler(h.app, LockCause::ScreenLock);
  EXPECT_EQ(covers_at_clear, 1) << "the page is covered before anything else";
  EXPECT_EQ(h.fakes.window.covers, 1);
  EXPECT_TRUE(cache_full_at_clear) << "the clipboard is cleared before the cache";
  EXPECT_EQ(events_at_clear, 0u) << "the page hears of the lock after the teardown";
  EXPECT_EQ(h.fakes.window.drops, 1) << "the page's leftovers are dropped";
  EXPECT_TRUE(cache_empty_at_drop) << "the cache is emptied before the page's leftovers go";
  EXPECT_EQ(events_at_drop, 0u) << "the page hears of the lock after its leftovers are gone";
  EXPECT_TRUE(fs::is_empty(h.data_dir() / "caches"));
  // The event's payload is the cause's text.
  EXPECT_EQ(h.emitted(kLockEvent), std::vector<Json>{"screen-lock"});
}

TEST(LockHandler, StopsTheLinkAndAPairingSession) {
  Harness h;
  auto started = phone::Link::start(h.fakes.events, 7);
  ASSERT_TRUE(started) << started.error();
  auto link = started->link;
  *h.states.link.lock() = link;
  phone::TransferOptions options;
  // The address supplier returns one fixed IPv4 address, so transfer_start can reach "waiting"
  // without reading real interfaces.
  options.addresses = [] { return std::vector<phone::Ipv4>{{192, 168, 1, 20}}; };
  auto session = phone::transfer_start(h.app, options);
  ASSERT_TRUE(session) << session.error();
  ASSERT_EQ(session->at("phase"), "waiting");

  // The lock stops the link and empties its holder. It also cancels the pairing session, which
  // ends failed with reason "cancelled" but stays in its holder.
  lock_handler(h.app, LockCause::Sleep);
  EXPECT_TRUE(link->stopped());
  EXPECT_EQ(*h.states.link.lock(), nullptr);
  auto state = phone::transfer_state(h.app);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->at("phase"), "failed");
  EXPECT_EQ(state->at("reason"), "cancelled");
  EXPECT_NE(*h.states.transfer.lock(), nullptr) << "the session stays in its holder";
  EXPECT_EQ(h.emitted(kLockEvent), std::vector<Json>{"sleep"});
}

// With the transfer and link holders poisoned, their steps are skipped, while the clipboard, cache
// and event steps still run.
TEST(LockHandler, PoisonedHoldersAreSkippedAndTheRestStillRuns) {
  Harness h;
  write_text(h.data_dir() / "caches" / "c.bin", "c");
  h.states.transfer.poison();
  h.states.link.poison();
  ASSERT_TRUE(write_secret(h.states.clipboard, h.fakes.clipboard, SecureString(std::string("pw"))));
  lock_handler(h.app, LockCause::UserSwitch);
  EXPECT_EQ(h.fakes.clipboard.text(), std::nullopt);
  EXPECT_TRUE(fs::is_empty(h.data_dir() / "caches"));
  EXPECT_EQ(h.emitted(kLockEvent), std::vector<Json>{"user-switch"});
}

// The fake session watcher is started once, and each raised Cause yields exactly one kLockEvent
// carrying its text, in raise order.
TEST(LockHandler, OneEventPerRaiseWithItsCause) {
  Harness h;
  LockHandlerCell cell;
  start_lock_events(h.app, cell);
  EXPECT_EQ(h.fakes.session.starts(), 1);
  h.fakes.session.raise(Cause::Sleep);
  h.fakes.session.raise(Cause::ScreenLock);
  h.fakes.session.raise(Cause::UserSwitch);
  EXPECT_EQ(h.emitted(kLockEvent), (std::vector<Json>{"sleep", "screen-lock", "user-switch"}));
}

// Both apps share one cell. The second start neither starts a watcher for its app nor replaces the
// handler, so a raise reaches only the first app.
TEST(LockHandler, ASecondStartKeepsTheFirstHandlerAndWatcher) {
  Harness first, second;
  LockHandlerCell cell;
  start_lock_events(first.app, cell);
  start_lock_events(second.app, cell);
  EXPECT_EQ(first.fakes.session.starts(), 1);
  EXPECT_EQ(second.fakes.session.starts(), 0);
  cell.raise(LockCause::Sleep);
  EXPECT_EQ(first.emitted(kLockEvent), std::vector<Json>{"sleep"});
  EXPECT_TRUE(second.emitted(kLockEvent).empty());
}

// Without a session source on the platform, start_lock_events still installs the handler in the
// cell, so a raise through the cell still emits.
TEST(LockHandler, NoWatcherOnAPlatformWithoutOne) {
  Harness h;
  h.fakes.platform.session = nullptr;
  LockHandlerCell cell;
  start_lock_events(h.app, cell);
  cell.raise(LockCause::Sleep);  // the handler is still in force
  EXPECT_EQ(h.emitted(kLockEvent), std::vector<Json>{"sleep"});
}

// lock_cause_text gives each LockCause its wire text, and lock_cause_from maps the three session
// Causes into LockCause.
TEST(LockCauses, TextsAndWhatIsKept) {
  EXPECT_EQ(lock_cause_text(LockCause::Sleep), "sleep");
  EXPECT_EQ(lock_cause_text(LockCause::ScreenOff), "screen-off");
  EXPECT_EQ(lock_cause_text(LockCause::ScreenLock), "screen-lock");
  EXPECT_EQ(lock_cause_text(LockCause::UserSwitch), "user-switch");
  // No session event ever becomes "screen-off".
  for (auto c : {Cause::Sleep, Cause::ScreenLock, Cause::UserSwitch})
    EXPECT_NE(lock_cause_from(c), LockCause::ScreenOff);
}

// Each case feeds a fresh filter a timed sequence of signals. A lock signal answered shortly by
// the hint counts once, but a hint 60'000 ms after an unanswered lock signal is a new lock. A
// repeated hint with no unlock in between is not new, and unlock or resume raise nothing. Leaving
// the active state raises UserSwitch each time, while returning raises nothing.
TEST(SessionFilter, OneCausePerEvent) {
  struct Signal {
    enum Kind { Sleep, Lock, Hint, Active } kind;
    bool value;
    std::uint64_t at_ms;
    // The cause this signal is expected to raise, or nullopt for none.
    std::optional<Cause> raised;
  };
  struct Case {
    const char* what;
    std::vector<Signal> signals;
  };
  const Case cases[] = {
      {"suspend then resume", {{Signal::Sleep, true, 0, Cause::Sleep}, {Signal::Sleep, false, 5, std::nullopt}}},
      {"lock signal answered by the locker's hint",
       {{Signal::Lock, true, 0, Cause::ScreenLock}, {Signal::Hint, true, 300, std::nullopt}}},
      {"a locker that only sets the hint", {{Signal::Hint, true, 0, Cause::ScreenLock}}},
      {"unlock raises nothing",
       {{Signal::Hint, true, 0, Cause::ScreenLock},
        {Signal::Hint, false, 100, std::nullopt},
        {Signal::Hint, false, 200, std::nullopt}}},
      {"each lock after an unlock counts",
       {{Signal::Lock, true, 0, Cause::ScreenLock},
        {Signal::Hint, true, 10, std::nullopt},
        {Signal::Hint, false, 20'000, std::nullopt},
        {Signal::Hint, true, 40'000, Cause::ScreenLock}}},
      {"a hint long after an unanswered lock signal is a new lock",
       {{Signal::Lock, true, 0, Cause::ScreenLock}, {Signal::Hint, true, 60'000, Cause::ScreenLock}}},
      {"a repeated hint is not a new lock",
       {{Signal::Hint, true, 0, Cause::ScreenLock}, {Signal::Hint, true, 100'000, std::nullopt}}},
      {"switching away and back",
       {{Signal::Active, false, 0, Cause::UserSwitch},
        {Signal::Active, true, 10, std::nullopt},
        {Signal::Active, true, 20, std::nullopt},
        {Signal::Active, false, 30, Cause::UserSwitch}}},
  };
  for (const auto& c : cases) {
    shell::SessionFilter f;
    // baseline(active, locked): the session starts active and unlocked.
    f.baseline(true, false);
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      const auto& s = c.signals[i];
      std::optional<Cause> got;
      switch (s.kind) {
        case Signal::Sleep: got = f.prepare_for_sleep(s.value); break;
        case Signal::Lock: got = f.lock_signal(s.at_ms); break;
        case Signal::Hint: got = f.locked_hint(s.value, s.at_ms); break;
        case Signal::Active: got = f.active(s.value); break;
      }
      EXPECT_EQ(got, s.raised) << c.what << " signal " << i;
    }
  }
  // A filter that starts already locked and inactive raises nothing when told so again, so
  // watching can begin mid-lock without a false event.
  shell::SessionFilter inactive;
  inactive.baseline(false, true);  // watching starts in a locked, inactive session
  EXPECT_EQ(inactive.active(false), std::nullopt);
  EXPECT_EQ(inactive.locked_hint(true, 0), std::nullopt);
}

}  // namespace
}  // namespace corvinhall

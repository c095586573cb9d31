// The lock watcher against a mocked login manager on a private bus. Run under
// dbus-run-session: the private session bus stands in for the system bus.

#include "shell/gtk/lock_watcher.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvinhall::gtkshell {
namespace {

using Cause = shell::SessionEvents::Cause;
using namespace std::chrono_literals;

// How long to wait for what the watcher or the mocked login manager is bound to do. Generous: a busy
// machine only delays it, while a fault never brings it.
constexpr auto kPatience = 60s;

using logind::kManager;
using logind::kManagerPath;
using logind::kSession;
// The login manager's bus name. The mock claims it, and start waits for that claim.
constexpr const char* kLogind = logind::kName;
// The interface dbusmock adds for setting up the mock at run time.
constexpr const char* kMock = "org.freedesktop.DBus.Mock";
// The object path of session "c1". add_session creates this session and makes GetSessionByPID
// return its path.
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";

// Every cause the watcher reported, and how many delay inhibitors the login
// manager held while each was being handled.
struct Recorder {
  // Guards both vectors, which grow together, one entry per reported cause.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Cause> causes;
  std::vector<int> inhibitors_during;

  // Waits at most kPatience for n causes and returns a copy of whatever arrived. A shortfall then
  // shows up as an unequal vector in the EXPECT_EQ instead of a hang.
  std::vector<Cause> wait_for(std::size_t n) {
    std::unique_lock<std::mutex> l(mu);
    cv.wait_for(l, kPatience, [&] { return causes.size() >= n; });
    return causes;
  }
};

// Runs the dbusmock logind template as a child process and drives it over the system bus, which
// the suite points at the private session bus.
class MockLogind {
 public:
  // A failed connection is recorded as a test failure instead of stopping the fixture, and bus_
  // stays null.
  MockLogind() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (error != nullptr) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
  }
  // Stops the child before dropping the bus connection.
  ~MockLogind() {
    stop();
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  void start() {
    // The child is killed in stop(), and its output is silenced so it does not mix with the test
    // log.
    const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", "logind", nullptr};
    GError* error = nullptr;
    process_ = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    // The child only counts as started once it owns the login manager's name on the bus.
    ASSERT_TRUE(wait_until([&] { return has_owner(); })) << "the mock login manager did not start";
  }
  void stop() {
    if (process_ == nullptr) return;
    g_subprocess_force_exit(process_);
    g_subprocess_wait(process_, nullptr, nullptr);
    g_object_unref(process_);
    process_ = nullptr;
  }

  // Asks the bus itself whether the name has an owner. A failed call counts as not owned.
  bool has_owner() {
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", kLogind));
    if (r == nullptr) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned != FALSE;
  }

  // This process's session "c1", active and unlocked.
  void add_session() {
    // Adds session "c1" on seat0 for this process's uid, marked active. It then defines
    // GetSessionByPID on the manager with Python code that returns kSessionPath, so the watcher's
    // lookup of its own session finds "c1".
    unref(call(kLogind, kManagerPath, kMock, "AddSession",
               g_variant_new("(ssusb)", "c1", "seat0", static_cast<guint32>(::getuid()), "owner", TRUE)));
    std::string code = std::string("ret = '") + kSessionPath + "'";
    unref(call(kLogind, kManagerPath, kMock, "AddMethod",
               g_variant_new("(sssss)", kManager, "GetSessionByPID", "u", "o", code.c_str())));
  }

  // EmitSignal takes the interface, signal name, signature and arguments packed as variants. true
  // announces sleep and false announces resume.
  void prepare_for_sleep(bool starting) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_boolean(starting));
    unref(call(kLogind, kManagerPath, kMock, "EmitSignal",
               g_variant_new("(sssav)", kManager, "PrepareForSleep", "b", &args)));
  }
  // With null args the method is called with no arguments.
  void session(const char* method, GVariant* args = nullptr) {
    unref(call(kLogind, kSessionPath, kSession, method, args));
  }
  // Changes the session's Active property through the mock, as a switch to another session and
  // back would.
  void set_active(bool active) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "Active", g_variant_new_boolean(active));
    unref(call(kLogind, kSessionPath, kMock, "UpdateProperties", g_variant_new("(sa{sv})", kSession, &props)));
  }

  // Counts only "sleep" inhibitors in "delay" mode held by "Corvinhall". A failed call answers -1,
  // which never equals the 0 or 1 the tests wait for. The two trailing uint fields are skipped by
  // passing null.
  int inhibitors() {
    GVariant* r = call(kLogind, kManagerPath, kManager, "ListInhibitors", nullptr);
    if (r == nullptr) return -1;
    GVariant* list = g_variant_get_child_value(r, 0);
    int n = 0;
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
      GVariant* item = g_variant_get_child_value(list, i);
      const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
      g_variant_get(item, "(&s&s&s&suu)", &what, &who, &why, &mode, nullptr, nullptr);
      if (std::string(what) == "sleep" && std::string(mode) == "delay" && std::string(who) == "Corvinhall") ++n;
      g_variant_unref(item);
    }
    g_variant_unref(list);
    g_variant_unref(r);
    return n;
  }

  // Polls every 50 ms and checks ready() before the deadline, so a condition that already holds
  // returns at once. Answers false once kPatience has passed.
  template <class F>
  static bool wait_until(F ready) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!ready()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  // A synchronous call with a 5-second timeout. Errors are discarded and null is returned, so
  // callers treat a failed call as an empty answer.
  GVariant* call(const char* dest, const char* path, const char* iface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus_, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              5000, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return r;
  }
  static void unref(GVariant* v) {
    if (v != nullptr) g_variant_unref(v);
  }

  GDBusConnection* bus_ = nullptr;
  GSubprocess* process_ = nullptr;
};

// Threads of this process carrying the watcher's name (the system keeps its first 15 bytes).
int watcher_threads() {
  int n = 0;
  GDir* dir = g_dir_open("/proc/self/task", 0, nullptr);
  if (dir == nullptr) return -1;
  while (const char* task = g_dir_read_name(dir)) {
    gchar* comm = nullptr;
    std::string path = std::string("/proc/self/task/") + task + "/comm";
    if (g_file_get_contents(path.c_str(), &comm, nullptr, nullptr)) {
      if (std::string(comm) == std::string(kLockThreadName.substr(0, 15)) + "\n") ++n;
      g_free(comm);
    }
  }
  g_dir_close(dir);
  return n;
}

class LockWatcherTest : public ::testing::Test {
 protected:
  // The watcher and the mock both use the system bus. Pointing its address at the private session
  // bus before any connection puts them on the same bus.
  static void SetUpTestSuite() {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(session, nullptr) << "run under dbus-run-session";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
  }

  // Counts the inhibitors before taking the recorder lock, so that lock is never held across a bus
  // call.
  void start_watcher() {
    watcher_.start([this](Cause c) {
      int held = mock_.inhibitors();
      std::lock_guard<std::mutex> l(rec_.mu);
      rec_.causes.push_back(c);
      rec_.inhibitors_during.push_back(held);
      rec_.cv.notify_all();
    });
  }
  // Stops the watcher before the fixture's members are destroyed; the mock's destructor then ends
  // the child.
  void TearDown() override { watcher_.stop(); }

  MockLogind mock_;
  LogindWatcher watcher_;
  Recorder rec_;
};

// The watcher takes a delay inhibitor at start and handles a sleep while still holding it. It
// releases the inhibitor afterwards and takes it again on resume. Lock plus hint gives one
// ScreenLock, unlocking gives nothing, and switching away gives UserSwitch while switching back
// gives nothing.
TEST_F(LockWatcherTest, OneLockPerEventAndNoneOnUnlockOrResume) {
  mock_.start();
  mock_.add_session();
  start_watcher();
  // Holding exactly one delay inhibitor is the sign that the watcher is connected and listening.
  ASSERT_TRUE(MockLogind::wait_until([&] { return mock_.inhibitors() == 1; })) << "no delay inhibitor taken";

  mock_.prepare_for_sleep(true);
  EXPECT_EQ(rec_.wait_for(1), std::vector<Cause>{Cause::Sleep});
  EXPECT_TRUE(MockLogind::wait_until([&] { return mock_.inhibitors() == 0; }))
      << "the inhibitor is released once the lock is done";
  {
    std::lock_guard<std::mutex> l(rec_.mu);
    EXPECT_EQ(rec_.inhibitors_during, std::vector<int>{1}) << "the system waits while the lock runs";
  }
  mock_.prepare_for_sleep(false);
  EXPECT_TRUE(MockLogind::wait_until([&] { return mock_.inhibitors() == 1; })) << "taken again after resume";

  // The session's Lock, answered by the locker's hint, is one lock; unlocking raises nothing.
  mock_.session("Lock");
  mock_.session("SetLockedHint", g_variant_new("(b)", TRUE));
  mock_.session("Unlock");
  mock_.session("SetLockedHint", g_variant_new("(b)", FALSE));
  // Switching away, then back.
  mock_.set_active(false);
  mock_.set_active(true);
  // Signals of one sender arrive in order: this last lock proves nothing came in between.
  mock_.prepare_for_sleep(true);
  EXPECT_EQ(rec_.wait_for(4), (std::vector<Cause>{Cause::Sleep, Cause::ScreenLock, Cause::UserSwitch, Cause::Sleep}));
  // Short pause, then a check that no fifth cause arrived after the four expected ones.
  std::this_thread::sleep_for(200ms);
  std::lock_guard<std::mutex> l(rec_.mu);
  EXPECT_EQ(rec_.causes.size(), 4u);
}

// Two hints of true in a row give a single ScreenLock. The following sleep shows that no second
// lock arrived between them.
TEST_F(LockWatcherTest, ALockerThatOnlySetsTheHintLocksOnce) {
  mock_.start();
  mock_.add_session();
  start_watcher();
  ASSERT_TRUE(MockLogind::wait_until([&] { return mock_.inhibitors() == 1; }));
  mock_.session("SetLockedHint", g_variant_new("(b)", TRUE));
  mock_.session("SetLockedHint", g_variant_new("(b)", TRUE));
  mock_.prepare_for_sleep(true);
  EXPECT_EQ(rec_.wait_for(2), (std::vector<Cause>{Cause::ScreenLock, Cause::Sleep}));
}

// The watcher starts before any login manager owns the name, and it must pick one up once it
// appears.
TEST_F(LockWatcherTest, ALoginManagerThatAppearsLaterIsFollowed) {
  start_watcher();
  std::this_thread::sleep_for(100ms);
  mock_.start();
  mock_.add_session();
  ASSERT_TRUE(MockLogind::wait_until([&] { return mock_.inhibitors() == 1; }));
  mock_.prepare_for_sleep(true);
  EXPECT_EQ(rec_.wait_for(1), std::vector<Cause>{Cause::Sleep});
}

// No GetSessionByPID method is defined here, so the session lookup fails, yet sleep is still
// reported.
TEST_F(LockWatcherTest, NoSessionStillWatchesSleep) {
  mock_.start();  // no session known for this process
  start_watcher();
  ASSERT_TRUE(MockLogind::wait_until([&] { return mock_.inhibitors() == 1; }));
  mock_.prepare_for_sleep(true);
  EXPECT_EQ(rec_.wait_for(1), std::vector<Cause>{Cause::Sleep});
}

// With the bus address unreachable, the handler must never run and the watcher's thread must end
// by itself. The address is restored to the private bus afterwards so later tests can connect.
TEST_F(LockWatcherTest, NoSystemBusLeavesTheProgramRunning) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvinhall-bus", 1);
  LogindWatcher lonely;
  lonely.start([](Cause) { ADD_FAILURE() << "no bus, no events"; });
  lonely.stop();
  // The thread ends on its own; it may take a moment to leave the process's thread list.
  EXPECT_TRUE(MockLogind::wait_until([] { return watcher_threads() == 0; })) << "the thread ends when there is no bus";
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS"), 1);
}

// The second start is ignored: one inhibitor, one watcher thread, and the sleep goes to the first
// handler.
TEST_F(LockWatcherTest, ASecondStartStartsNothing) {
  mock_.start();
  start_watcher();
  watcher_.start([](Cause) { ADD_FAILURE() << "the first handler stays in force"; });
  ASSERT_TRUE(MockLogind::wait_until([&] { return mock_.inhibitors() == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(mock_.inhibitors(), 1) << "one watcher, one inhibitor";
  EXPECT_EQ(watcher_threads(), 1);
  mock_.prepare_for_sleep(true);
  EXPECT_EQ(rec_.wait_for(1), std::vector<Cause>{Cause::Sleep});
}

}  // namespace
}  // namespace corvinhall::gtkshell

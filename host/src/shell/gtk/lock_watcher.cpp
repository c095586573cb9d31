/*
 * Runs a logind watcher on a detached thread with its own GLib main context. The thread opens its
 * own system-bus connection, subscribes to PrepareForSleep and watches the login manager's name,
 * so that session signals and the sleep-delay inhibitor are set up whenever logind appears and
 * dropped when it vanishes. Signals and property changes go through a SessionFilter, and any cause
 * it returns is reported through the start callback on the watcher thread. Owner and thread share
 * State by shared_ptr; its mutex guards started, finished, stop_requested, context and loop.
 * request_stop quits the loop through the thread's context, or sets stop_requested if the context
 * is not yet published.
 */
#include "shell/gtk/lock_watcher.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "shell/session_filter.h"
#include "support/unique_fd.h"

namespace corvinhall::gtkshell {
namespace {

using logind::kManager;
using logind::kManagerPath;
using logind::kSession;
using logind::kUser;
constexpr const char* kLogind = logind::kName;
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// A login manager that does not answer in time is treated as absent.
constexpr int kCallTimeoutMs = 5000;

// Milliseconds on GLib's monotonic clock, which changes of the wall clock do not move; the filter
// receives these as the times of Lock signals and LockedHint changes.
std::uint64_t monotonic_ms() { return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000); }

}  // namespace

struct LogindWatcher::State {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool finished = false;
  bool stop_requested = false;
  GMainContext* context = nullptr;  // set while the thread runs
  GMainLoop* loop = nullptr;

  // Owned by the watcher thread only.
  std::function<void(Cause)> on_lock;
  // The watcher's own system-bus connection, null when none could be opened; every call and
  // subscription below goes through it.
  GDBusConnection* bus = nullptr;
  // Judges baseline, property changes and signals against each other; only the causes it returns
  // are reported.
  shell::SessionFilter filter;
  UniqueFd inhibitor;  // held while sleep may wait for the lock
  std::string session_path;
  guint name_watch = 0;
  guint sleep_sub = 0, lock_sub = 0, props_sub = 0;

  // Reports only when the filter yielded a cause, and runs on_lock on the watcher thread, not the
  // main thread.
  void raise(std::optional<Cause> cause) {
    if (cause) on_lock(*cause);
  }

  // Blocking call to logind with the five-second timeout and no auto-start. Errors are dropped and
  // null is returned, and a reply of another type than `reply` also gives null, so callers treat
  // failure and absence alike. fds_out receives the file descriptors sent with the reply, as
  // Inhibit's.
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args, const char* reply,
                 GUnixFDList** fds_out = nullptr) {
    GError* error = nullptr;
    GVariant* result = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, kLogind, path, iface, method, args, G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs,
        nullptr, fds_out, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    return result;
  }

  // Reads one property of the watched session; null when the call fails or the value is not a
  // boolean, so the caller can fall back to a default.
  std::optional<bool> bool_property(const char* iface, const char* name) {
    GVariant* r = call(session_path.c_str(), kProperties, "Get", g_variant_new("(ss)", iface, name), "(v)");
    if (r == nullptr) return std::nullopt;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::optional<bool> out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(v) != FALSE;
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
  }

  // Asks logind for a delay inhibitor on sleep; the reply holds an index into the passed fd list,
  // and the fd kept in `inhibitor` makes suspend wait until it is closed. Returns at once while
  // one is held, so a second resume or reappearance does not stack inhibitors.
  void take_inhibitor() {
    if (inhibitor.valid()) return;
    GUnixFDList* fds = nullptr;
    GVariant* r =
        call(kManagerPath, kManager, "Inhibit",
             g_variant_new("(ssss)", "sleep", "Corvinhall", "Locking the vault before the computer sleeps", "delay"),
             "(h)", &fds);
    // Both the reply and the fd list are needed; a failed call leaves no inhibitor and sleep is
    // then not delayed.
    if (r != nullptr && fds != nullptr) {
      gint32 index = -1;
      g_variant_get(r, "(h)", &index);
      GError* error = nullptr;
      int fd = g_unix_fd_list_get(fds, index, &error);
      if (error != nullptr) g_error_free(error);
      inhibitor.reset(fd);
    }
    if (fds != nullptr) g_object_unref(fds);
    if (r != nullptr) g_variant_unref(r);
  }

  // Closing the fd is what tells logind the delay may end.
  void release_inhibitor() { inhibitor.reset(); }

  // This process's own session, else the user's graphical session.
  std::string find_session() {
    // GetSessionByPID fails when the process belongs to no session; the user's Display session is
    // then used.
    if (GVariant* r = call(kManagerPath, kManager, "GetSessionByPID",
                           g_variant_new("(u)", static_cast<guint32>(::getpid())), "(o)")) {
      const char* path = nullptr;
      g_variant_get(r, "(&o)", &path);
      std::string out = path;
      g_variant_unref(r);
      return out;
    }
    GVariant* user =
        call(kManagerPath, kManager, "GetUser", g_variant_new("(u)", static_cast<guint32>(::getuid())), "(o)");
    // No user object: the path stays empty and no session is watched.
    if (user == nullptr) return {};
    const char* user_path = nullptr;
    g_variant_get(user, "(&o)", &user_path);
    std::string out;
    if (GVariant* r = call(user_path, kProperties, "Get", g_variant_new("(ss)", kUser, "Display"), "(v)")) {
      GVariant* v = nullptr;
      g_variant_get(r, "(v)", &v);
      if (g_variant_is_of_type(v, G_VARIANT_TYPE("(so)"))) {
        const char* path = nullptr;
        g_variant_get(v, "(&s&o)", nullptr, &path);
        // A Display path of "/" is taken as no graphical session, so the empty path is returned.
        if (std::string_view(path) != "/") out = path;
      }
      g_variant_unref(v);
      g_variant_unref(r);
    }
    g_variant_unref(user);
    return out;
  }

  // Reads Active and LockedHint once as the filter's baseline, taking an unreadable Active as true
  // and LockedHint as false, then subscribes to the session's Lock signal and to PropertiesChanged
  // for the Session interface only. Without a session nothing is subscribed and only sleep can be
  // reported.
  void watch_session() {
    session_path = find_session();
    if (session_path.empty()) return;
    auto active = bool_property(kSession, "Active");
    auto hint = bool_property(kSession, "LockedHint");
    filter.baseline(active.value_or(true), hint.value_or(false));
    lock_sub = g_dbus_connection_signal_subscribe(bus, kLogind, kSession, "Lock", session_path.c_str(), nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, &State::on_signal, this, nullptr);
    props_sub =
        g_dbus_connection_signal_subscribe(bus, kLogind, kProperties, "PropertiesChanged", session_path.c_str(),
                                           kSession, G_DBUS_SIGNAL_FLAGS_NONE, &State::on_signal, this, nullptr);
  }

  // Ids are zeroed after use, so on_vanished followed by run's shutdown unsubscribes each only
  // once.
  void unwatch_session() {
    for (guint* sub : {&lock_sub, &props_sub}) {
      if (*sub != 0) g_dbus_connection_signal_unsubscribe(bus, *sub);
      *sub = 0;
    }
    session_path.clear();
  }

  void on_properties(GVariant* params) {
    // PropertiesChanged carries the interface, the changed values and the invalidated names; a
    // message of any other shape is ignored.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = g_variant_get_child_value(params, 1);
    GVariant* invalidated = g_variant_get_child_value(params, 2);
    std::optional<bool> active, hint;
    GVariantIter iter;
    const char* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&iter, changed);
    // Only boolean values of the two known keys are kept; each value the iterator hands out is a
    // new reference and is released.
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        if (std::string_view(key) == "Active") active = g_variant_get_boolean(value) != FALSE;
        else if (std::string_view(key) == "LockedHint") hint = g_variant_get_boolean(value) != FALSE;
      }
      g_variant_unref(value);
    }
    // A property announced only as changed must be read back.
    g_variant_iter_init(&iter, invalidated);
    while (g_variant_iter_next(&iter, "&s", &key)) {
      if (std::string_view(key) == "Active" && !active) active = bool_property(kSession, "Active");
      else if (std::string_view(key) == "LockedHint" && !hint) hint = bool_property(kSession, "LockedHint");
    }
    g_variant_unref(changed);
    g_variant_unref(invalidated);
    // LockedHint is passed before Active, with the current monotonic time for the filter.
    if (hint) raise(filter.locked_hint(*hint, monotonic_ms()));
    if (active) raise(filter.active(*active));
  }

  // One handler for every subscription, on the watcher thread, chosen by interface and member.
  // PrepareForSleep(true) reports through the filter, then closes the inhibitor so suspend goes
  // on; PrepareForSleep(false) comes after resume and takes a new inhibitor for the next sleep.
  static void on_signal(GDBusConnection*, const char*, const char*, const char* iface, const char* member,
                        GVariant* params, gpointer self) {
    auto* s = static_cast<State*>(self);
    std::string_view i(iface), m(member);
    if (i == kManager && m == "PrepareForSleep") {
      if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
      gboolean starting = FALSE;
      g_variant_get(params, "(b)", &starting);
      if (starting) {
        s->raise(s->filter.prepare_for_sleep(true));
        // The lock is done: let the system sleep.
        s->release_inhibitor();
      } else {
        s->take_inhibitor();
      }
    } else if (i == kSession && m == "Lock") {
      s->raise(s->filter.lock_signal(monotonic_ms()));
    } else if (i == kProperties && m == "PropertiesChanged") {
      s->on_properties(params);
    }
  }

  static void on_appeared(GDBusConnection*, const char*, const char*, gpointer self) {
    auto* s = static_cast<State*>(self);
    // The bus takes this connection's requests in order, so once the inhibitor
    // is held the session's signals already reach us.
    s->watch_session();
    s->take_inhibitor();
  }

  // Inhibitor and session subscriptions are dropped; the PrepareForSleep subscription made in run
  // is kept.
  static void on_vanished(GDBusConnection*, const char*, gpointer self) {
    auto* s = static_cast<State*>(self);
    s->release_inhibitor();
    s->unwatch_session();
  }

  // Without a system bus address or connection it returns at once and nothing is ever reported.
  // The subscription and the name watch attach to the context pushed in thread_body, so their
  // callbacks run inside g_main_loop_run here. After the loop quits everything is undone, with the
  // inhibitor closed before the connection.
  void run() {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (address != nullptr) {
      bus = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (error != nullptr) g_error_free(error);
    if (bus == nullptr) return;
    sleep_sub = g_dbus_connection_signal_subscribe(bus, kLogind, kManager, "PrepareForSleep", kManagerPath, nullptr,
                                                   G_DBUS_SIGNAL_FLAGS_NONE, &State::on_signal, this, nullptr);
    name_watch = g_bus_watch_name_on_connection(bus, kLogind, G_BUS_NAME_WATCHER_FLAGS_NONE, &State::on_appeared,
                                                &State::on_vanished, this, nullptr);
    g_main_loop_run(loop);
    g_bus_unwatch_name(name_watch);
    unwatch_session();
    g_dbus_connection_signal_unsubscribe(bus, sleep_sub);
    release_inhibitor();
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    bus = nullptr;
  }
};

namespace {

// The context is pushed as thread default before run, so the GDBus sources land on it, and it is
// published under the mutex with the loop so request_stop can reach it; a stop asked before this
// point is seen through stop_requested and run is skipped.
void thread_body(std::shared_ptr<LogindWatcher::State> s) {
  std::string name(kLockThreadName);
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());  // the system keeps 15 bytes
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  bool stop_early;
  {
    std::lock_guard<std::mutex> l(s->mu);
    s->context = context;
    s->loop = loop;
    stop_early = s->stop_requested;
  }
  if (!stop_early) s->run();
  {
    std::lock_guard<std::mutex> l(s->mu);
    s->context = nullptr;
    s->loop = nullptr;
  }
  // Sources still pending on the context (late replies) are dropped with it.
  while (g_main_context_iteration(context, FALSE)) {}
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  // finished is set last, after the context is gone, so stop returns only once the thread has let
  // go of its GLib objects.
  std::lock_guard<std::mutex> l(s->mu);
  s->finished = true;
  s->cv.notify_all();
}

// Once the context is published the quit runs on the watcher thread through g_main_context_invoke;
// holding mu keeps thread_body from clearing and freeing the context meanwhile.
void request_stop(LogindWatcher::State& s) {
  std::lock_guard<std::mutex> l(s.mu);
  s.stop_requested = true;
  if (s.context != nullptr) {
    g_main_context_invoke(
        s.context,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        s.loop);
  }
}

}  // namespace

LogindWatcher::LogindWatcher() : state_(std::make_shared<State>()) {}

// Only asks the thread to stop and does not wait; the thread keeps State alive through its own
// shared_ptr.
LogindWatcher::~LogindWatcher() { request_stop(*state_); }

// on_lock is stored before the thread exists, so the thread reads it without the lock.
void LogindWatcher::start(std::function<void(Cause)> on_lock) {
  {
    std::lock_guard<std::mutex> l(state_->mu);
    if (state_->started) return;
    state_->started = true;
    state_->on_lock = std::move(on_lock);
  }
  try {
    // Detached: stop waits on finished rather than joining.
    std::thread(thread_body, state_).detach();
  } catch (const std::system_error&) {
    // No thread: the program runs on without the watcher.
    std::lock_guard<std::mutex> l(state_->mu);
    state_->finished = true;
  }
}

// Before start there is no thread, so stop_requested is set and it returns; otherwise it blocks
// until finished is set, which a failed thread creation has already done.
void LogindWatcher::stop() {
  request_stop(*state_);
  std::unique_lock<std::mutex> l(state_->mu);
  if (!state_->started) return;
  state_->cv.wait(l, [&] { return state_->finished; });
}

}  // namespace corvinhall::gtkshell

#pragma once
// What the host needs of the desktop platform. Every operation states which
// thread may call it and what a failure answers. The GTK/WebKitGTK/libsecret/
// GDBus implementation lives in shell/gtk/; tests use fakes of these classes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "generated/app_config.h"
#include "support/json.h"
#include "support/result.h"
#include "support/secure.h"

namespace corvinhall::shell {

// Delivers events and channel messages to the page. Any thread; never blocks
// on the main thread. A delivery that fails is dropped and never reported.
class EventSink {
 public:
  // Runs once the page has run a channel message's handler, or once the
  // message was dropped; on any thread, possibly before send_channel returns.
  using Taken = std::function<void()>;
  virtual ~EventSink() = default;
  // Emits `event` with `payload` to every web view.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Sends `message` to the page's channel `channel`; messages of one channel
  // arrive in order. `taken` may be empty.
  virtual void send_channel(std::uint64_t channel, const Json& message, Taken taken) = 0;
};

// Where per-user data lives. Any thread.
class Paths {
 public:
  virtual ~Paths() = default;
  // The user's data folder (XDG data home), or nothing when it cannot be resolved.
  virtual std::optional<std::filesystem::path> user_data_dir() const = 0;
  // The application's cache folder. Here it is the program's data folder, so
  // only its "caches" subfolder is ever emptied, never the vault beside it.
  virtual std::optional<std::filesystem::path> app_cache_dir() const {
    auto base = user_data_dir();
    if (!base || base->empty()) return std::nullopt;
    return *base / std::string(config::kIdentifier);
  }
};

// The secret store holding the vault database key. Called from task threads.
class KeyStore {
 public:
  enum class Failure { Unavailable, Other };
  struct Error {
    Failure kind;
    std::string message;
  };
  virtual ~KeyStore() = default;
  // The stored secret, or nothing when no entry exists. A locked, dismissed or
  // unreachable store is an Unavailable error, never "no entry".
  virtual Result<std::optional<SecureBytes>, Error> read(std::string_view service, std::string_view user) = 0;
  virtual Result<void, Error> write(std::string_view service, std::string_view user, const SecureBytes& secret) = 0;
};

// Native dialogs parented to the calling window. Called from a task thread;
// the implementation shows the dialog on the main thread and blocks until the
// user answers. Nothing means cancelled.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::optional<std::filesystem::path> pick_backup_file() = 0;
  virtual std::optional<std::filesystem::path> pick_folder() = 0;
};

// The window "main" and its web view.
class Window {
 public:
  virtual ~Window() = default;
  // Opens the web view's print dialog. Any thread; marshals to the main thread.
  virtual Result<void, std::string> print() = 0;
  // Loads the page afresh in an engine process that never ran it; the process
  // that ran it ends, since the engine does not wipe what the page freed.
  // Main thread.
  virtual void reload() = 0;
  // Ends the engine's process that runs the page when the program ends: the
  // engine does not wipe what it frees, so the page's keys and the passwords
  // typed into it would otherwise outlive the program there. Main thread.
  virtual void end_page_process() = 0;
  // Has `lost` run whenever the engine process of the shown page ends on its own (a crash, the
  // system ended it): the page is gone, but nothing the host holds for it was torn down, and no page
  // comes back until reload(). `lost` runs on the main thread. Main thread.
  virtual void on_page_lost(std::function<void()> lost) = 0;
  // Covers the page at once with the window's own background, no picture, and takes its input, until
  // a fresh page is shown or the page says it stays (it was locked already): the session locked, and
  // the page may be slow to lock. Any thread; queued on the main thread before what is asked after it.
  virtual void cover_page() = 0;
  // Shows, unminimises and focuses the window. Main thread.
  virtual void show_and_focus() = 0;
  // Asks the event loop to end with `code`; the exit handler runs first. Any thread.
  virtual void request_exit(int code) = 0;
  // Drops and wipes what the page's requests left with the host (answers not
  // yet claimed, bodies still being gathered): the page that would take them is
  // being replaced or the program ends. Any thread.
  virtual void drop_page_leftovers() = 0;
};

// Opens a web address with the desktop's default handler, never through a shell. Any thread.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<void, std::string> open_uri(const std::string& uri) = 0;
};

// The system clipboard, owned by the main thread. The three operations run
// only inside run_owned's work, so callers never wait for the main thread
// while holding a state lock.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Runs `work` on the main thread and waits for it; at once when called there.
  // False when it cannot run (the event loop has ended on another thread).
  virtual bool run_owned(const std::function<void()>& work) = 0;
  // Offers `text` with the password-manager hint that keeps it out of clipboard
  // history. The implementation wipes its own copy once the text is replaced.
  virtual Result<void, std::string> set_secret_text(const std::string& text) = 0;
  // The clipboard's current text, or nothing when it holds none.
  virtual Result<std::optional<SecureString>, std::string> read_text() = 0;
  virtual Result<void, std::string> clear() = 0;
};

// Session and power notifications that must lock the vault.
class SessionEvents {
 public:
  enum class Cause { Sleep, ScreenLock, UserSwitch };
  virtual ~SessionEvents() = default;
  // Starts the watcher thread; `on_lock` runs on it for each event and the
  // system waits for it before suspending. Called once. A platform that cannot
  // watch (no system bus, no login manager) runs on without it.
  virtual void start(std::function<void(Cause)> on_lock) = 0;
};

// Every platform facility the host uses, owned by the shell for the whole run.
struct Platform {
  EventSink& events;
  Paths& paths;
  KeyStore& keys;
  Dialogs& dialogs;
  Window& window;
  Opener& opener;
  Clipboard& clipboard;
  // Absent when the platform has no session notifications.
  SessionEvents* session = nullptr;
};

}  // namespace corvinhall::shell

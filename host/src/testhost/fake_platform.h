#pragma once
// In-memory stand-ins for the platform, for unit tests and the test host.
// Each fake records what was asked of it so tests can look.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "core/platform.h"
#include "support/encoding.h"

namespace corvinhall::fakes {

class FakeEvents : public shell::EventSink {
 public:
  struct Delivery {
    std::uint64_t seq;
    std::string event;          // empty for a channel message
    std::uint64_t channel = 0;  // set for a channel message
    Json payload;
  };
  void emit(std::string_view event, const Json& payload) override;
  // Records the message; the page of the tests takes it at once.
  void send_channel(std::uint64_t channel, const Json& message, Taken taken) override;
  // Deliveries with seq > after, waiting up to `wait_ms` for one to arrive.
  std::vector<Delivery> since(std::uint64_t after, int wait_ms = 0);
  std::vector<Delivery> all() { return since(0); }
  ~FakeEvents() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Delivery> log_;
};

class FakePaths : public shell::Paths {
 public:
  explicit FakePaths(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}
  std::optional<std::filesystem::path> user_data_dir() const override { return dir_; }
  std::optional<std::filesystem::path> app_cache_dir() const override {
    return cache_dir_ ? *cache_dir_ : shell::Paths::app_cache_dir();
  }
  // A cache folder apart from the data folder (nothing: it cannot be resolved).
  void set_cache_dir(std::optional<std::filesystem::path> dir) { cache_dir_ = std::move(dir); }

 private:
  std::optional<std::filesystem::path> dir_;
  std::optional<std::optional<std::filesystem::path>> cache_dir_;
};

class FakeKeyStore : public shell::KeyStore {
 public:
  Result<std::optional<SecureBytes>, Error> read(std::string_view service, std::string_view user) override;
  Result<void, Error> write(std::string_view service, std::string_view user, const SecureBytes& secret) override;
  // When set, every call fails with this error.
  void fail_with(std::optional<Error> e);
  std::size_t writes() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Bytes> entries_;
  std::optional<Error> failure_;
  std::size_t writes_ = 0;
};

class FakeDialogs : public shell::Dialogs {
 public:
  std::optional<std::filesystem::path> pick_backup_file() override;
  std::optional<std::filesystem::path> pick_folder() override;
  void answer_file(std::optional<std::filesystem::path> p);
  void answer_folder(std::optional<std::filesystem::path> p);

 private:
  std::mutex mu_;
  std::optional<std::filesystem::path> file_, folder_;
};

class FakeWindow : public shell::Window {
 public:
  Result<void, std::string> print() override;
  void reload() override;
  void end_page_process() override;
  void on_page_lost(std::function<void()> lost) override;
  void cover_page() override;
  void show_and_focus() override;
  void request_exit(int code) override;
  void drop_page_leftovers() override;
  // Called by each drop_page_leftovers, as the shell drops its gateway's leftovers; set before any use.
  std::function<void()> on_drop;
  // What the host asked to run when the page's process ends on its own; a test calls it as that would.
  std::function<void()> page_lost;
  int prints = 0, reloads = 0, page_process_ends = 0, shows = 0, drops = 0, covers = 0;
  std::optional<int> exit_code;
  std::optional<std::string> print_error;  // when set, print fails with it

 private:
  std::mutex mu_;
};

class FakeOpener : public shell::Opener {
 public:
  Result<void, std::string> open_uri(const std::string& uri) override;
  std::vector<std::string> opened;
  std::optional<std::string> error;  // when set, opening fails with it and opens nothing

 private:
  std::mutex mu_;
};

class FakeClipboard : public shell::Clipboard {
 public:
  bool run_owned(const std::function<void()>& work) override;
  Result<void, std::string> set_secret_text(const std::string& text) override;
  Result<std::optional<SecureString>, std::string> read_text() override;
  Result<void, std::string> clear() override;
  // Another program writes plain text, or takes the clipboard with no text.
  void set_other_text(std::optional<std::string> text);
  // The next operations of this kind fail with this text.
  void fail_set(std::optional<std::string> e);
  void fail_read(std::optional<std::string> e);
  void fail_clear(std::optional<std::string> e);
  // Called inside each clear, before it takes effect.
  void on_clear(std::function<void()> probe);
  std::optional<std::string> text();
  bool hinted();  // the current text carries the password-manager hint
  int reads();    // how many times the clipboard was read
  int clears();
  // True when an operation ran outside run_owned.
  bool misused();

 private:
  std::recursive_mutex owner_;  // stands in for the main thread
  std::mutex mu_;
  int depth_ = 0;
  std::optional<std::string> text_;
  bool hinted_ = false, misused_ = false;
  int reads_ = 0, clears_ = 0;
  std::optional<std::string> fail_set_, fail_read_, fail_clear_;
  std::function<void()> probe_;
};

class FakeSessionEvents : public shell::SessionEvents {
 public:
  void start(std::function<void(Cause)> on_lock) override;
  // Raises an event as the watcher thread would.
  void raise(Cause cause);
  int starts();

 private:
  std::mutex mu_;
  std::function<void(Cause)> handler_;
  int starts_ = 0;
};

// A whole fake platform with a data folder of the caller's choosing.
struct FakePlatform {
  explicit FakePlatform(std::optional<std::filesystem::path> data_dir)
      : paths(std::move(data_dir)), platform{events, paths, keys, dialogs, window, opener, clipboard, &session} {}
  FakeEvents events;
  FakePaths paths;
  FakeKeyStore keys;
  FakeDialogs dialogs;
  FakeWindow window;
  FakeOpener opener;
  FakeClipboard clipboard;
  FakeSessionEvents session;
  shell::Platform platform;
};

}  // namespace corvinhall::fakes

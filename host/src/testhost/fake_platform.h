#pragma once
// In-memory stand-ins for the platform, for unit tests and the test host.
// Each fake records what was asked of it so tests can look.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "shell/platform.h"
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
  void send_channel(std::uint64_t channel, const Json& message) override;
  // Deliveries with seq > after, waiting up to `wait_ms` for one to arrive.
  std::vector<Delivery> since(std::uint64_t after, int wait_ms = 0);
  std::vector<Delivery> all() { return since(0); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Delivery> log_;
};

class FakePaths : public shell::Paths {
 public:
  explicit FakePaths(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}
  std::optional<std::filesystem::path> user_data_dir() const override { return dir_; }

 private:
  std::optional<std::filesystem::path> dir_;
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
  void show_and_focus() override;
  void request_exit(int code) override;
  int prints = 0, reloads = 0, shows = 0;
  std::optional<int> exit_code;

 private:
  std::mutex mu_;
};

class FakeOpener : public shell::Opener {
 public:
  Result<void, std::string> open_uri(const std::string& uri) override;
  std::vector<std::string> opened;

 private:
  std::mutex mu_;
};

class FakeClipboard : public shell::Clipboard {
 public:
  Result<void, std::string> set_secret_text(const std::string& text) override;
  Result<std::optional<std::string>, std::string> read_text() override;
  Result<void, std::string> clear() override;
  // Another program writes plain text.
  void set_other_text(const std::string& text);
  bool hinted = false;  // the last text carried the password-manager hint

 private:
  std::mutex mu_;
  std::optional<std::string> text_;
};

// A whole fake platform with a data folder of the caller's choosing.
struct FakePlatform {
  explicit FakePlatform(std::optional<std::filesystem::path> data_dir)
      : paths(std::move(data_dir)),
        platform{events, paths, keys, dialogs, window, opener, clipboard} {}
  FakeEvents events;
  FakePaths paths;
  FakeKeyStore keys;
  FakeDialogs dialogs;
  FakeWindow window;
  FakeOpener opener;
  FakeClipboard clipboard;
  shell::Platform platform;
};

}  // namespace corvinhall::fakes

#pragma once
// Shared fixtures for host tests: a temporary folder and an App on fakes.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "core/app.h"
#include "core/dispatcher.h"
#include "support/files.h"
#include "testhost/fake_platform.h"

namespace corvinhall::test {

// A fresh folder removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The generated application context with no assets, made once per process.
const AppContext& shared_context();

// Makes `file` impossible to remove while it lives: a read-only parent `dir`
// for a normal user, the immutable flag for root (which ignores permissions).
// ok() is false where neither can be set.
class Unremovable {
 public:
  Unremovable(std::filesystem::path dir, std::filesystem::path file);
  ~Unremovable();
  Unremovable(const Unremovable&) = delete;
  Unremovable& operator=(const Unremovable&) = delete;
  bool ok() const { return ok_; }

 private:
  std::filesystem::path dir_, file_;
  bool ok_ = false;
};

// Whether a socket of this process listens on TCP `port`. A check that the
// listener closed: a connect to a freed port may reach another listener that
// took the number, or the client's own socket when its random port matches.
bool this_process_listens_on(std::uint16_t port);

// A TCP connection to `port` on 127.0.0.1; invalid when it fails. A `receive_buffer` above 0 asks
// for that small a receive buffer first, for a peer that fills up quickly.
UniqueFd connect_to_loopback(std::uint16_t port, int receive_buffer = 0);

// An application on fake platform pieces, with every command registered.
struct TestApp {
  explicit TestApp(std::optional<std::filesystem::path> data_dir);
  AppContext context;
  AppStates states;
  fakes::FakePlatform fakes;
  TaskRuntime runtime{2};
  App app{context, states, fakes.platform, runtime};
  Dispatcher dispatcher;

  // Dispatches a call and waits for its answer.
  Reply call(const std::string& name, std::variant<Json, Bytes> body = Json::object(),
             std::map<std::string, std::string> headers = {}, std::string window = "main");
};

}  // namespace corvinhall::test

#include "test_support.h"

#include <stdlib.h>

#include <future>
#include <stdexcept>

namespace corvinhall::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  fs::path base = fs::temp_directory_path();
  if (const char* t = std::getenv("CORVINHALL_TEST_TMP")) {
    base = t;
    fs::create_directories(base);
  }
  std::string tmpl = (base / "corvinhall-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

namespace {
AppContext make_context() {
  auto made = generated_context(AssetTable{});
  if (!made) throw std::runtime_error(made.error());
  return std::move(*made);
}
CommandRegistry all_commands() {
  CommandRegistry r;
  register_all_commands(r);
  return r;
}
}  // namespace

TestApp::TestApp(std::optional<fs::path> data_dir)
    : context(make_context()), fakes(std::move(data_dir)), dispatcher(app, all_commands()) {}

Reply TestApp::call(const std::string& name, std::variant<Json, Bytes> body,
                    std::map<std::string, std::string> headers, std::string window) {
  std::promise<Reply> promise;
  auto answer = promise.get_future();
  CommandCall c{name, std::move(body), std::move(headers), std::move(window)};
  if (!dispatcher.invoke(std::move(c), [&promise](Reply r) { promise.set_value(std::move(r)); }))
    return Reply::error(Json("Command " + name + " not found"));
  return answer.get();
}

}  // namespace corvinhall::test

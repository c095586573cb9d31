#pragma once
// A host with fake platform services over a fresh temporary data folder, and
// helpers to call commands the way the page does.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/app.h"
#include "core/dispatcher.h"
#include "support/files.h"
#include "test_support.h"
#include "testhost/fake_platform.h"
#include "wiring/all_commands.h"

namespace corvinhall::testing {

inline std::filesystem::path make_temp_dir() {
  const char* base = std::getenv("CORVINHALL_TEST_TMP");
  std::filesystem::path root = base != nullptr ? base : "/tmp";
  std::filesystem::create_directories(root);
  std::string tmpl = (root / "vault-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The arguments of db_first, db_all and db_run.
inline Json query(const std::string& sql, Json params = Json::array()) {
  return {{"sql", sql}, {"params", std::move(params)}};
}

struct CallResult {
  bool ok;
  Json json;    // the answer or the error value
  Bytes bytes;  // a raw answer
};

class Host {
 public:
  Host() : Host(make_temp_dir()) {}
  // A host over `root`; with `owns` the folder is removed when the host goes.
  explicit Host(std::filesystem::path root, bool owns = true)
      : root_(std::move(root)),
        owns_(owns),
        fakes_(root_ / "xdg"),
        app_{test::shared_context(), states_, fakes_.platform, runtime_} {
    register_all_commands(registry_);
    dispatcher_ = std::make_unique<Dispatcher>(app_, std::move(registry_));
  }
  ~Host() {
    dispatcher_.reset();
    if (owns_) (void)remove_tree(root_);
  }

  // The program's data folder.
  std::filesystem::path data() const { return root_ / "xdg" / "app.corvinhall"; }
  const std::filesystem::path& root() const { return root_; }
  App& app() { return app_; }
  AppStates& states() { return states_; }
  fakes::FakePlatform& fakes() { return fakes_; }

  CallResult call(const std::string& name, Json args = Json::object(),
                  std::map<std::string, std::string> headers = {}) {
    CommandCall c{name, std::move(args), std::move(headers), "main"};
    return run(std::move(c));
  }
  CallResult call_raw(const std::string& name, Bytes body, std::map<std::string, std::string> headers) {
    CommandCall c{name, std::move(body), std::move(headers), "main"};
    return run(std::move(c));
  }
  // A call on this host's states as if the data folder could not be resolved.
  CallResult call_without_data_folder(CommandCall c) {
    fakes::FakePlatform nowhere(std::nullopt);
    App app{app_.context, states_, nowhere.platform, runtime_};
    CommandRegistry registry;
    register_all_commands(registry);
    Dispatcher d(app, std::move(registry));
    return answer(d.run(*find_command(c.name), c));
  }
  // The command's own answer, before any conversion.
  Reply raw_reply(const std::string& name, Json args) {
    auto index = find_command(name);
    return dispatcher_->run(*index, admitted(CommandCall{name, std::move(args), {}, "main"}));
  }
  Dispatcher& dispatcher() { return *dispatcher_; }
  // The answer of a call that must succeed.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.json.dump();
    return r.json;
  }
  // The error value of a call that must fail.
  Json fail(const std::string& name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok) << name << " answered " << r.json.dump();
    return r.json;
  }
  Json all(const std::string& sql, Json params = Json::array()) { return ok("db_all", query(sql, std::move(params))); }
  Json run_sql(const std::string& sql, Json params = Json::array()) {
    return ok("db_run", query(sql, std::move(params)));
  }
  void exec(const std::string& sql) { ok("db_exec", {{"sql", sql}}); }

 private:
  CallResult run(CommandCall c) {
    auto index = find_command(c.name);
    if (!index) throw std::runtime_error("no command " + c.name);
    return answer(dispatcher_->run(*index, admitted(std::move(c))));
  }
  // Stamped as the dispatcher stamps a call it admits.
  CommandCall admitted(CommandCall c) {
    c.locks_when_admitted = states_.staging.locks.load();
    c.admitted_as = dispatcher_->next_admission();
    return c;
  }
  static CallResult answer(const Reply& r) {
    CallResult out{r.ok, nullptr, {}};
    if (auto* j = std::get_if<Json>(&r.value)) out.json = *j;
    else if (auto* t = std::get_if<JsonText>(&r.value)) out.json = Json::parse(t->text.begin(), t->text.end());
    else out.bytes = std::get<Bytes>(r.value);
    return out;
  }

  std::filesystem::path root_;
  bool owns_ = true;
  fakes::FakePlatform fakes_;
  AppStates states_;
  TaskRuntime runtime_;
  App app_;
  CommandRegistry registry_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

inline Json error_of(const std::string& code, const std::string& message) {
  return Json{{"code", code}, {"message", message}};
}

}  // namespace corvinhall::testing

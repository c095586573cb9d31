#pragma once
// A whole application on the platform fakes, with a temporary data folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/context.h"
#include "app/dispatcher.h"
#include "test_support.h"
#include "testhost/fake_platform.h"

namespace corvinhall::testing {

using TempDir = test::TempDir;

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Harness {
  Harness() : fakes(home.path()), app{test::shared_context(), states, fakes.platform, runtime} {}

  // The program's data folder ("<home>/app.corvinhall").
  std::filesystem::path data_dir() const { return home.path() / "app.corvinhall"; }

  // Runs a registered command as the dispatcher would, from window "main".
  Reply call(const std::string& name, Json args = Json::object()) {
    CommandCall c;
    c.name = name;
    c.body = std::move(args);
    c.window = "main";
    return call(c);
  }
  Reply call(CommandCall& c) {
    auto index = find_command(c.name);
    if (!index) throw std::runtime_error("no command " + c.name);
    if (!dispatcher) {
      CommandRegistry registry;
      register_all_commands(registry);
      dispatcher = std::make_unique<Dispatcher>(app, std::move(registry));
    }
    return dispatcher->run(*index, c);
  }

  // Event payloads emitted under `name`, in order.
  std::vector<Json> emitted(std::string_view name) {
    std::vector<Json> out;
    for (auto& d : fakes.events.all())
      if (d.event == name) out.push_back(d.payload);
    return out;
  }

  TempDir home;
  fakes::FakePlatform fakes;
  AppStates states;
  TaskRuntime runtime{1};
  App app;
  std::unique_ptr<Dispatcher> dispatcher;
};

inline const Json& reply_json(const Reply& r) { return std::get<Json>(r.value); }

}  // namespace corvinhall::testing

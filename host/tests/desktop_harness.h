#pragma once
// A whole application on the platform fakes, with a temporary home folder.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace corvinhall::testing {

using test::TempDir;

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

struct Harness {
  TempDir home;
  test::TestApp t{home.path()};
  App& app = t.app;
  AppStates& states = t.states;
  fakes::FakePlatform& fakes = t.fakes;

  // The program's data folder ("<home>/app.corvinhall").
  std::filesystem::path data_dir() const { return home.path() / "app.corvinhall"; }

  // Runs a command from window "main" and waits for its answer.
  Reply call(const std::string& name, Json args = Json::object()) { return t.call(name, std::move(args)); }
  // Runs a call the test keeps, on this thread, to look at it afterwards.
  Reply call(CommandCall& c) { return t.dispatcher.run(*find_command(c.name), c); }

  // Event payloads emitted under `name`, in order.
  std::vector<Json> emitted(std::string_view name) {
    std::vector<Json> out;
    for (auto& d : fakes.events.all())
      if (d.event == name) out.push_back(d.payload);
    return out;
  }
};

inline Json reply_json(const Reply& r) {
  if (auto* t = std::get_if<JsonText>(&r.value)) return Json::parse(t->text.begin(), t->text.end());
  return std::get<Json>(r.value);
}

}  // namespace corvinhall::testing

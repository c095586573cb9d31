#pragma once
// The host's commands over fake platform services in a fresh folder under /tmp,
// as the benchmarks drive them.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/dispatcher.h"
#include "testhost/fake_platform.h"
#include "wiring/all_commands.h"

namespace corvinhall::bench {

inline std::filesystem::path fresh_folder(std::string pattern) {
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

inline CommandRegistry all_commands() {
  CommandRegistry registry;
  register_all_commands(registry);
  return registry;
}

struct BenchApp {
  // `pattern` names the folder and ends in XXXXXX.
  explicit BenchApp(const std::string& pattern)
      : root(fresh_folder(pattern)),
        fakes(root / "xdg"),
        context(*generated_context(AssetTable{})),
        app{context, states, fakes.platform, runtime},
        dispatcher(app, all_commands()) {}

  std::filesystem::path root;
  fakes::FakePlatform fakes;
  AppStates states;
  AppContext context;
  TaskRuntime runtime;
  App app;
  Dispatcher dispatcher;
};

}  // namespace corvinhall::bench

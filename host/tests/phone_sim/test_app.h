#pragma once
// An application handle over fake platform facilities and a fresh data folder.

#include "core/app.h"
#include "phone_sim/scripted_phone.h"
#include "testhost/fake_platform.h"

namespace corvinhall::phone_sim {

struct TestApp {
  TempDir tmp;
  fakes::FakePlatform fakes{tmp.path()};
  AppStates states;
  AppContext context;
  TaskRuntime runtime{1};
  App app{context, states, fakes.platform, runtime};
};

}  // namespace corvinhall::phone_sim

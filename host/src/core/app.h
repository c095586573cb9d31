#pragma once
// The application handle given to every command and handler: the context,
// the states, the platform and the task runtime. It outlives every task.

#include "core/context.h"
#include "core/platform.h"
#include "core/states.h"
#include "support/task_runtime.h"

namespace corvinhall {

struct App {
  const AppContext& context;
  AppStates& states;
  shell::Platform& platform;
  TaskRuntime& runtime;
};

}  // namespace corvinhall

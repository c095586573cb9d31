// The signals that end the program reach the main loop as events instead of
// ending the process. No display needed: only GLib's main context.

#include "shell/gtk/exit_signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

namespace corvinhall::gtkshell {
namespace {

// Turns the default main context until `done` or a generous deadline.
template <typename Done>
bool turn_until(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

TEST(ExitSignals, EachSignalCallsQuitOnTheMainLoopOnce) {
  for (int signal : kExitSignals) {
    SCOPED_TRACE(signal);
    int calls = 0;
    ExitSignals watch([&] { ++calls; });
    ASSERT_EQ(kill(getpid(), signal), 0);
    EXPECT_TRUE(turn_until([&] { return calls > 0; }));
    // Nothing else is pending: one signal, one call.
    while (g_main_context_iteration(nullptr, FALSE)) {}
    EXPECT_EQ(calls, 1);
  }
}

TEST(ExitSignals, ASecondSignalWhileQuittingCallsQuitAgain) {
  int calls = 0;
  ExitSignals watch([&] { ++calls; });
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  ASSERT_TRUE(turn_until([&] { return calls == 1; }));
  ASSERT_EQ(kill(getpid(), SIGHUP), 0);
  EXPECT_TRUE(turn_until([&] { return calls == 2; }));
}

TEST(ExitSignals, OnceTheWatchIsGoneTheSignalEndsTheProcessAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal : kExitSignals) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          {
            ExitSignals watch([] {});
          }
          kill(getpid(), signal);
          // The default action ends the process before this is reached.
          sleep(60);
          std::_Exit(0);
        },
        testing::KilledBySignal(signal), "");
  }
}

}  // namespace
}  // namespace corvinhall::gtkshell

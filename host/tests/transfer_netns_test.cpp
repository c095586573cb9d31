/*
 * Checks, in a forked child that enters a new network namespace, that transfer_start answers
 * "no-network" while only loopback is up. It then adds one private address to loopback and checks
 * that the pairing code names exactly that address and that a scripted phone can reach the session
 * through it and see the same number. The child reports through its exit status: 0 passes, 1
 * fails, and kSkip means the namespace or the ip tool was refused, which the parent turns into a
 * skip. Forking keeps the namespace change out of the test runner's own process.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include "core/app.h"
#include "core/dispatcher.h"
#include "phone_sim/scripted_phone.h"
#include "phone_sim/test_app.h"
#include "wiring/all_commands.h"

namespace corvinhall::phone {
namespace {

// Exit status that marks a refused setup, kept apart from 0 and 1 so the parent can tell a skip
// from a failure.
constexpr int kSkip = 77;

// Runs one command by name through the dispatcher with an empty JSON object as arguments; name
// must be one that register_all_commands added.
Reply call(Dispatcher& d, const std::string& name) {
  CommandCall c{name, Json::object(), {}, "main"};
  return d.run(*find_command(name), c);
}

// Runs in a child process inside a fresh network namespace: first only
// loopback, then a private address on it.
int check_in_namespace() {
  // A refused unshare or a failing ip command means this machine cannot host the check, so both
  // skip rather than fail.
  if (::unshare(CLONE_NEWNET) != 0) return kSkip;
  if (std::system("ip link set lo up") != 0) return kSkip;

  phone_sim::TestApp t;
  CommandRegistry registry;
  register_all_commands(registry);
  Dispatcher dispatcher(t.app, std::move(registry));

  Reply none = call(dispatcher, "transfer_start");
  if (none.ok || std::get<Json>(none.value) != "no-network") {
    std::cerr << "without a private address: " << std::get<Json>(none.value).dump() << "\n";
    return 1;
  }
  // A /32 on loopback gives the namespace exactly one private address, the only one the code may
  // carry.
  if (std::system("ip addr add 10.77.0.1/32 dev lo") != 0) return kSkip;
  Reply r = call(dispatcher, "transfer_start");
  const Json& state = std::get<Json>(r.value);
  if (!r.ok || state["phase"] != "waiting") {
    std::cerr << "transfer_start: " << state.dump() << "\n";
    return 1;
  }
  auto pairing = phone_sim::parse_pairing(state["code"]);
  if (!pairing || pairing->addresses != std::vector<Ipv4>{{10, 77, 0, 1}}) {
    std::cerr << "code without the namespace's address: " << state.dump() << "\n";
    return 1;
  }
  // The phone reaches the session at the address in the code and pairs.
  phone_sim::ScriptedPhone phone;
  if (!phone.connect(pairing->port, {10, 77, 0, 1}) || !phone.handshake(pairing->text)) {
    std::cerr << "no handshake through 10.77.0.1:" << pairing->port << "\n";
    return 1;
  }
  // Polls up to 500 times 2 ms, about a second, for "confirm"; on running out it falls through and
  // the number check below fails instead.
  for (int i = 0; i < 500; ++i) {
    Reply now = call(dispatcher, "transfer_state");
    if (std::get<Json>(now.value)["phase"] == "confirm") break;
    ::usleep(2000);
  }
  Reply shown = call(dispatcher, "transfer_state");
  if (std::get<Json>(shown.value)["number"] != phone.number()) {
    std::cerr << "numbers differ: " << std::get<Json>(shown.value).dump() << "\n";
    return 1;
  }
  call(dispatcher, "transfer_cancel");
  return 0;
}

TEST(TransferNetns, StartAnswersACodeWithTheNamespacesPrivateAddress) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    // Any exception leaves code at 1, so it counts as a failure instead of unwinding into gtest
    // inside the child.
    try {
      code = check_in_namespace();
    } catch (...) {}
    // Flushed first because _exit runs no destructors or exit handlers.
    std::cerr.flush();
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal counts as a failure.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkip) GTEST_SKIP() << "network namespaces are not permitted here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace corvinhall::phone

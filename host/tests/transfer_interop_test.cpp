/*
 * Runs a real transfer between the app and a Python script that plays the phone. The script gets
 * the session port, the start code and a payload size, and prints a number line and a hash line.
 * The test polls the transfer state until confirm and checks that both sides show the same number.
 * It then confirms, polls until received or failed, checks the opened fields and the file's
 * SHA-256, and after finishing expects the script to print "done", exit with 0 and let the session
 * thread end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "core/app.h"
#include "phone/transfer_commands.h"
#include "phone_sim/scripted_phone.h"
#include "phone_sim/test_app.h"
#include "support/digest.h"

namespace corvinhall::phone {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads at most 511 characters and strips trailing CR and LF. At end of input it gives "", which
// fails the checks that follow.
std::string read_line(FILE* f) {
  char buf[512];
  if (fgets(buf, sizeof buf, f) == nullptr) return "";
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// An independent Noise implementation on the phone side completes a transfer
// and shows the same six-digit number.
TEST(TransferInterop, IndependentPythonPhoneCompletesATransfer) {
  phone_sim::TestApp t;
  App& app = t.app;
  TransferOptions options;
  options.addresses = [] { return std::vector<Ipv4>{{10, 1, 2, 3}}; };
  auto started = transfer_start(app, options);
  ASSERT_TRUE(started);
  auto session = *t.states.transfer.lock();
  const std::size_t size = 3 * 1024 * 1024 + 77;
  const std::string script = std::string(CORVINHALL_SOURCE_DIR) + "/host/tests/python/transfer_phone.py";
  const std::string command = "/usr/bin/python3 " + script + " " + std::to_string(session->port()) + " '" +
                              (*started)["code"].get<std::string>() + "' " + std::to_string(size) + " 2>&1";
  FILE* peer = ::popen(command.c_str(), "r");
  ASSERT_NE(peer, nullptr);
  std::string number_line = read_line(peer);
  std::string hash_line = read_line(peer);
  ASSERT_EQ(number_line.rfind("number=", 0), 0u) << number_line << "\n" << hash_line;

  // Polls every 2 ms until the phase is confirm or kPatience runs out. The ASSERT after the loop
  // tells the two apart.
  auto until = std::chrono::steady_clock::now() + phone_sim::kPatience;
  Json state;
  do {
    state = *transfer_state(app);
    std::this_thread::sleep_for(2ms);
  } while (state["phase"] != "confirm" && std::chrono::steady_clock::now() < until);
  ASSERT_EQ(state["phase"], "confirm");
  EXPECT_EQ("number=" + state["number"].get<std::string>(), number_line);
  ASSERT_TRUE(transfer_confirm(app));

  until = std::chrono::steady_clock::now() + phone_sim::kPatience;
  do {
    state = *transfer_state(app);
    std::this_thread::sleep_for(5ms);
  } while (state["phase"] != "received" && state["phase"] != "failed" && std::chrono::steady_clock::now() < until);
  ASSERT_EQ(state["phase"], "received") << state.dump();
  auto opened = transfer_open_received(app);
  ASSERT_TRUE(opened);
  EXPECT_EQ((*opened)["key"], "a passphrase from python");
  EXPECT_EQ((*opened)["vaultId"], "python-vault");
  EXPECT_EQ((*opened)["size"], size);
  std::ifstream in(t.tmp.path() / "app.corvinhall" / "transfer-incoming" / "incoming.corvinhall", std::ios::binary);
  std::string received((std::istreambuf_iterator<char>(in)), {});
  // The script's hash line covers the whole payload, so this checks every byte written to the
  // incoming file.
  EXPECT_EQ("sha256=" + hex_lower(sha256(as_bytes(received))), hash_line);
  ASSERT_TRUE(transfer_finish(app, "saved"));
  EXPECT_EQ(read_line(peer), "done");
  EXPECT_EQ(::pclose(peer), 0);
  // The session thread must end within 3 s after the finish.
  EXPECT_TRUE(session->wait_thread_end(3s));
}

}  // namespace
}  // namespace corvinhall::phone

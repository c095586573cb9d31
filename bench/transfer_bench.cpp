// Receives 256 MiB from the scripted phone over loopback through a real
// receive session and prints the throughput next to the raw in-process
// ChaCha20-Poly1305 speed of this machine, as a ratio.
//
//   build/bench/transfer_bench [MiB]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/app.h"
#include "phone/noise.h"
#include "phone/transfer_commands.h"
#include "phone_sim/scripted_phone.h"
#include "phone_sim/test_app.h"

using namespace corvinhall;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kChunk = 65518;  // the largest DATA body of one frame

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Seals the same amount in chunks of one frame, as the phone does.
double raw_seal_mib_s(std::size_t total) {
  phone::noise::CipherState c;
  std::uint8_t key[32] = {1};
  c.initialize_key(key);
  Bytes plain(kChunk + 1, 0x42), out(kChunk + 1 + 16);
  auto t = Clock::now();
  for (std::size_t done = 0; done < total; done += kChunk) c.encrypt_with_ad({}, plain, out.data());
  return total / (1024.0 * 1024.0) / seconds_since(t);
}

Json wait_phase(App& app, const char* phase) {
  for (;;) {
    Json s = *phone::transfer_state(app);
    if (s["phase"] == phase || s["phase"] == "failed") return s;
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t total = mib * 1024 * 1024;
  phone_sim::TestApp t;
  App& app = t.app;
  phone::TransferOptions options;
  options.addresses = [] { return std::vector<phone::Ipv4>{{192, 168, 1, 20}}; };
  auto started = phone::transfer_start(app, options);
  if (!started) return 1;
  auto session = *t.states.transfer.lock();

  phone_sim::ScriptedPhone phone;
  if (!phone.connect(session->port()) || !phone.handshake((*started)["code"])) return 1;
  wait_phase(app, "confirm");
  (void)phone::transfer_confirm(app);
  if (!phone.receive()) return 1;
  phone.send(phone_sim::MessageType::Confirm);
  wait_phase(app, "preparing");
  phone.send_json(phone_sim::MessageType::Offer, R"({"vaultId":"bench","copyId":"bench-0123456789abcdef","bytes":)" +
                                                      std::to_string(total) + "}");
  if (!phone.receive()) return 1;
  phone.send(phone_sim::MessageType::Key, as_bytes("a benchmark passphrase"));

  const Bytes chunk = phone_sim::make_payload(kChunk, 5);
  auto begun = Clock::now();
  for (std::size_t done = 0; done < total; done += kChunk)
    phone.send(phone_sim::MessageType::Data, ByteView(chunk.data(), std::min(kChunk, total - done)));
  phone.send_json(phone_sim::MessageType::End, R"({"bytes":)" + std::to_string(total) + "}");
  Json end = wait_phase(app, "received");
  const double elapsed = seconds_since(begun);
  if (end["phase"] != "received") {
    std::fprintf(stderr, "transfer failed: %s\n", end.dump().c_str());
    return 1;
  }
  (void)phone::transfer_finish(app, "saved");
  session->wait_thread_end(5s);

  const double transfer = mib / elapsed;
  const double raw = raw_seal_mib_s(total);
  std::printf("transfer over loopback: %zu MiB in %.2f s = %.0f MiB/s\n", mib, elapsed, transfer);
  std::printf("raw ChaCha20-Poly1305 (one core, %zu-byte chunks): %.0f MiB/s\n", kChunk, raw);
  std::printf("ratio transfer/raw: %.2f\n", transfer / raw);
  return 0;
}

// Receives 256 MiB from the scripted phone over loopback through a real
// receive session and prints the throughput next to the floors of the same
// run: the plainest receiver of the same framing (TCP, decrypt, write, flush)
// fed by the same kind of sender, and raw ChaCha20-Poly1305 on one core (in
// process, and `openssl speed` when the tool is there).
//
//   build/bench/transfer_bench [MiB]

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The largest DATA body that fits one frame: the body, its type byte and the 16-byte tag make
// 65518 + 1 + 16 = 65535, the most the two-byte length prefix can hold.
constexpr std::size_t kChunk = 65518;  // the largest DATA body of one frame

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Seals the same amount in chunks of one frame, as the phone does.
double raw_seal_mib_s(std::size_t total) {
  // Seals kChunk + 1 bytes (a type byte and one full chunk) per pass with a fixed key. The last
  // pass seals a whole chunk even when less of the total remains, so the result is a close figure,
  // not an exact one.
  phone::noise::CipherState c;
  std::uint8_t key[32] = {1};
  c.initialize_key(key);
  Bytes plain(kChunk + 1, 0x42), out(kChunk + 1 + 16);
  auto t = Clock::now();
  for (std::size_t done = 0; done < total; done += kChunk) c.encrypt_with_ad({}, plain, out.data());
  return total / (1024.0 * 1024.0) / seconds_since(t);
}

// The plainest receiver of the same stream: 64 KiB reads, each frame
// decrypted into a buffer of its own and written, one flush at the end.
double plain_receiver_mib_s(std::size_t total, const std::filesystem::path& file) {
  // Binds loopback with port 0 so the kernel picks a free port, then getsockname writes the chosen
  // port back into addr for the sender's connect. Any failure makes the result 0.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 0;
  std::uint8_t key[32] = {7};
  Clock::time_point done;
  // The receiver thread writes done, and the main thread reads it only after join. Frames are
  // two-byte big-endian lengths followed by the sealed type byte, body and tag.
  std::thread receiver([&] {
    int conn = ::accept(listener, nullptr, nullptr);
    int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    phone::noise::CipherState rx;
    rx.initialize_key(key);
    // A partial frame left after a pass is under 2 + 65535 bytes, so at most 65536 bytes stay. One
    // more 65536-byte recv on top of that still fits the 2 * 65536 buffer.
    Bytes buffer(2 * 65536), plain(65536);
    std::size_t have = 0, got = 0;
    while (got < total) {
      ssize_t n = ::recv(conn, buffer.data() + have, 65536, 0);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
      std::size_t at = 0;
      while (have - at >= 2) {
        std::size_t f = (std::size_t(buffer[at]) << 8) | buffer[at + 1];
        // Stops when only part of the frame has arrived. The memmove below keeps that part for the
        // next recv.
        if (have - at - 2 < f) break;
        if (!rx.decrypt_with_ad({}, ByteView(buffer.data() + at + 2, f), plain.data())) return;
        // Drops the 16-byte tag and the type byte. For a full frame, f = 65535 gives a body of
        // 65518 bytes, written from plain + 1.
        std::size_t body = f - 16 - 1;
        if (::write(out, plain.data() + 1, body) != static_cast<ssize_t>(body)) return;
        got += body;
        at += 2 + f;
      }
      std::memmove(buffer.data(), buffer.data() + at, have - at);
      have -= at;
    }
    ::fsync(out);
    done = Clock::now();
    ::close(out);
    ::close(conn);
  });
  int conn = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The clock starts before connect, so connecting, sending, decrypting, writing and flushing all
  // count.
  auto begun = Clock::now();
  if (::connect(conn, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    phone::noise::CipherState tx;
    tx.initialize_key(key);
    const Bytes chunk = phone_sim::make_payload(kChunk, 5);
    Bytes plain(kChunk + 1), out(2 + kChunk + 1 + 16);
    for (std::size_t sent = 0; sent < total; sent += kChunk) {
      // Every frame carries kChunk bytes except the last, which carries only what remains of
      // total.
      std::size_t body = std::min(kChunk, total - sent);
      std::size_t n = body + 1 + 16;
      plain[0] = 5;
      std::memcpy(plain.data() + 1, chunk.data(), body);
      out[0] = static_cast<std::uint8_t>(n >> 8);
      out[1] = static_cast<std::uint8_t>(n);
      tx.encrypt_with_ad({}, ByteView(plain.data(), body + 1), out.data() + 2);
      for (std::size_t off = 0; off < 2 + n;) {
        // The inner loop resends after a partial send. MSG_NOSIGNAL turns a send on a closed
        // connection into an error return instead of SIGPIPE.
        ssize_t w = ::send(conn, out.data() + off, 2 + n - off, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += static_cast<std::size_t>(w);
      }
    }
  }
  receiver.join();
  ::close(conn);
  ::close(listener);
  std::filesystem::remove(file);
  return total / (1024.0 * 1024.0) / std::chrono::duration<double>(done - begun).count();
}

// `openssl speed` of the AEAD on one core, in MiB/s for its 16 KiB blocks; 0 without the tool.
double openssl_speed_mib_s() {
  // Stderr is discarded. If the tool is absent, no line matches and the result stays 0.
  FILE* p = ::popen("openssl speed -seconds 2 -bytes 16384 -evp chacha20-poly1305 2>/dev/null", "r");
  if (p == nullptr) return 0;
  char line[512];
  double kbytes = 0;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    // "ChaCha20-Poly1305  123456.78k": thousands of bytes per second.
    if (std::strncmp(line, "ChaCha20-Poly1305", 17) == 0 || std::strncmp(line, "chacha20-poly1305", 17) == 0) {
      // The figure is the last space-separated field. strtod reads "123456.78k" up to the "k".
      const char* k = std::strrchr(line, ' ');
      if (k != nullptr) kbytes = std::strtod(k, nullptr);
    }
  }
  ::pclose(p);
  // Thousands of bytes per second to MiB/s: 1048576 k gives 1048576 * 1000 / 1048576 = 1000 MiB/s.
  return kbytes * 1000 / (1024.0 * 1024.0);
}

// Polls the app's transfer state every millisecond. It returns on the wanted phase or on "failed"
// and otherwise waits with no time limit.
Json wait_phase(App& app, const char* phase) {
  for (;;) {
    Json s = *phone::transfer_state(app);
    if (s["phase"] == phase || s["phase"] == "failed") return s;
    std::this_thread::sleep_for(1ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The size in MiB comes from the first argument, 256 when none is given.
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t total = mib * 1024 * 1024;
  phone_sim::TestApp t;
  App& app = t.app;
  phone::TransferOptions options;
  options.addresses = [] { return std::vector<phone::Ipv4>{{192, 168, 1, 20}}; };
  auto started = phone::transfer_start(app, options);
  if (!started) return 1;
  // Copies the session pointer out of the locked state so its port and thread can be used later.
  auto session = *t.states.transfer.lock();

  phone_sim::ScriptedPhone phone;
  // The phone connects to the session's port and handshakes with the pairing code returned by
  // transfer_start.
  if (!phone.connect(session->port()) || !phone.handshake((*started)["code"])) return 1;
  wait_phase(app, "confirm");
  (void)phone::transfer_confirm(app);
  if (!phone.receive()) return 1;
  // Both sides confirm: the app through transfer_confirm, then the phone with a Confirm message
  // once it has read the session's reply.
  phone.send(phone_sim::MessageType::Confirm);
  wait_phase(app, "preparing");
  // The offer names the full byte count, and the END message below repeats it.
  phone.send_json(phone_sim::MessageType::Offer,
                  R"({"vaultId":"bench","copyId":"bench-0123456789abcdef","bytes":)" + std::to_string(total) + "}");
  if (!phone.receive()) return 1;
  phone.send(phone_sim::MessageType::Key, as_bytes("a benchmark passphrase"));

  const Bytes chunk = phone_sim::make_payload(kChunk, 5);
  // Timing starts at the first DATA message, after the handshake, offer and key. It ends when
  // "received" is observed, so the 1 ms polling can add up to about one millisecond.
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
  // The session thread has ended before the floors run, so they do not compete with it for the
  // CPU.
  session->wait_thread_end(5s);

  const double transfer = mib / elapsed;
  // The floors run after the session, in the same process and on the same total.
  const double plain = plain_receiver_mib_s(total, t.tmp.path() / "plain-receiver.bin");
  const double raw = raw_seal_mib_s(total);
  const double speed = openssl_speed_mib_s();
  std::printf("receive session over loopback: %zu MiB in %.2f s = %.0f MiB/s\n", mib, elapsed, transfer);
  std::printf("plain receiver, same framing (TCP, decrypt, write, flush): %.0f MiB/s\n", plain);
  std::printf("raw ChaCha20-Poly1305 (one core, %zu-byte chunks): %.0f MiB/s\n", kChunk, raw);
  if (speed > 0) std::printf("openssl speed -evp chacha20-poly1305 (one core, 16 KiB): %.0f MiB/s\n", speed);
  std::printf("ratio session/plain receiver: %.2f (goal at least 0.8)\n", transfer / plain);
  std::printf("ratio session/raw cipher: %.2f\n", transfer / raw);
  return 0;
}

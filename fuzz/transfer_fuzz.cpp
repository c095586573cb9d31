// The messages of a receive session after the handshake: the phone pairs,
// then sends the input's messages sealed with the session's keys, so the
// receive loop's framing, decryption and message handling all see them. A
// copy that arrives must hold exactly the data sent before its END.
//
// Input: one byte of flags (1: this computer confirms first; 2: the phone
// speaks version 1 only; 4: part of a copy is staged to resume), then
// messages: a type byte, two bytes of length and the body. A type with the
// high bit set sends the body as a frame as it is, not sealed.
#include <algorithm>
#include <fstream>

#include "support/files.h"
#include "transfer_harness.h"

using namespace corvinhall;
using namespace corvinhall::fuzz;
using phone::MessageType;

namespace {

constexpr std::uint8_t kConfirmHere = 1, kVersion1 = 2, kResume = 4;
constexpr std::uint8_t kUnsealed = 0x80;
// A sealed message and its type byte fill at most one frame.
constexpr std::size_t kMaxBody = phone::kMaxFrame - 1 - phone::noise::kTagSize;

// What an earlier, broken transfer of a 10-byte copy left behind.
const std::string kStagedPart = "0123";

void stage_part() {
  const auto& dir = SessionRun::staging();
  std::filesystem::create_directories(dir);
  std::ofstream(dir / phone::kMetaName) << phone::meta_json({"vault-1", "copy-0123456789abcdef", 10, now_ms()});
  std::ofstream(dir / phone::kPayloadName) << kStagedPart;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];

  SessionRun run;
  phone_sim::HandshakeOptions options;
  options.versions = {static_cast<std::uint8_t>(flags & kVersion1 ? 1 : 2)};
  FUZZ_CHECK(run.phone().handshake(run.session().state().code, options));
  run.wait_for([](const TransferState& s) { return s.phase == Phase::Confirm; });
  if (flags & kConfirmHere) run.session().confirm();
  if (flags & kResume) stage_part();

  Bytes data_before_end;
  bool ended = false;
  for (std::size_t at = 1; at + 3 <= size;) {
    const std::uint8_t type = data[at];
    std::size_t n = (std::size_t(data[at + 1]) << 8) | data[at + 2];
    at += 3;
    n = std::min({n, size - at, kMaxBody});
    ByteView body(data + at, n);
    at += n;
    if (type & kUnsealed) {
      run.phone().send_frame(body);
      continue;
    }
    if (type == static_cast<std::uint8_t>(MessageType::End)) ended = true;
    if (type == static_cast<std::uint8_t>(MessageType::Data) && !ended)
      data_before_end.insert(data_before_end.end(), body.begin(), body.end());
    run.phone().send(type, body);
  }
  run.phone().shutdown_send();
  auto end = run.wait_for([](const TransferState& s) { return s.is_final() || s.phase == Phase::Received; });
  if (end.phase == Phase::Received) {
    // The copy continues what was kept when the offer was accepted.
    auto accepted = run.wait_for([](const TransferState& s) { return s.phase == Phase::Transferring; });
    FUZZ_CHECK(accepted.resumed == (accepted.done != 0));
    FUZZ_CHECK(accepted.done <= ((flags & kResume) ? kStagedPart.size() : 0));
    Bytes expected(kStagedPart.begin(), kStagedPart.begin() + static_cast<std::ptrdiff_t>(accepted.done));
    expected.insert(expected.end(), data_before_end.begin(), data_before_end.end());
    auto copy = run.received();
    FUZZ_CHECK(copy && *copy == expected);
  }
  return 0;
}

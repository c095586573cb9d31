// The handshake of a receive session with a phone that knows the pairing
// text: message 1 is built to authenticate with the input's payload (the
// versions the phone speaks), then changed as the input says. An unchanged
// message must reach "confirm" with the phone's number (or fail on the
// version); any change must fail the handshake.
//
// Input: mode, two bytes of position, one byte of value, then the payload.
#include <algorithm>

#include "transfer_harness.h"

using namespace corvinhall;
using namespace corvinhall::fuzz;

namespace {

enum Mode : std::uint8_t { Unchanged, FlipByte, Truncate, Replace };

// The version the computer answers in message 2: 2 when offered, else 1 when
// offered first; 0 when neither is (the computer then answers 2 and ends).
std::uint8_t chosen_version(ByteView payload) {
  if (std::find(payload.begin(), payload.end(), 2) != payload.end()) return 2;
  return !payload.empty() && payload[0] == 1 ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto mode = static_cast<Mode>(data[0] % 4);
  const std::size_t position = (std::size_t(data[1]) << 8) | data[2];
  const std::uint8_t value = data[3];
  // Message 1 must fit a frame.
  ByteView payload(data + 4, std::min<std::size_t>(size - 4, 4096));

  SessionRun run;
  phone_sim::HandshakeOptions options;
  options.versions.assign(payload.begin(), payload.end());
  bool changed = false;
  options.tamper = [&](Bytes& message) {
    switch (mode) {
      case Unchanged: break;
      case FlipByte:
        message[position % message.size()] ^= value;
        changed = value != 0;
        break;
      case Truncate:
        message.resize(position % message.size());
        changed = true;
        break;
      case Replace:
        message.assign(payload.begin(), payload.end());
        changed = true;
        break;
    }
  };
  auto reply = run.phone().handshake(run.session().state().code, options);

  if (changed) {
    FUZZ_CHECK(!reply);
    auto end = run.wait_for([](const TransferState& s) { return s.is_final(); });
    FUZZ_CHECK(end.phase == Phase::Failed && end.reason == "handshake");
    return 0;
  }
  FUZZ_CHECK(reply);
  const std::uint8_t version = chosen_version(payload);
  FUZZ_CHECK(*reply == Bytes({static_cast<std::uint8_t>(version == 0 ? 2 : version), 1}));
  auto next = run.wait_for([](const TransferState& s) { return s.phase == Phase::Confirm || s.is_final(); });
  if (version == 0) {
    FUZZ_CHECK(next.phase == Phase::Failed && next.reason == "version");
  } else {
    FUZZ_CHECK(next.phase == Phase::Confirm);
    FUZZ_CHECK(next.number == run.phone().number());
  }
  return 0;
}

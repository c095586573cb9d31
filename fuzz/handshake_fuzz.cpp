// The first handshake message from a phone, and a transport message after a
// failed or successful read: refused or read, never a crash.
#include "phone/noise.h"

using namespace corvinhall;
using namespace corvinhall::phone::noise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::uint8_t kStatic[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
  static const std::uint8_t kPsk[32] = {9};
  static const std::uint8_t kEphemeral[32] = {5, 4, 3, 2, 1};
  auto responder =
      Responder::make(ByteView(kStatic, 32), ByteView(kPsk, 32), as_bytes("prologue"), ByteView(kEphemeral, 32));
  if (!responder) return 0;
  auto payload = responder->read_message_1(ByteView(data, size));
  if (!payload) return 0;
  auto reply = responder->write_message_2({});
  if (!reply) return 0;
  auto transport = responder->into_transport();
  if (!transport) return 0;
  Bytes out(size + 16);
  (void)transport->decrypt(ByteView(data, size), out.data());
  return 0;
}

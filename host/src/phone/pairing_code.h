#pragma once
// The pairing text a receive session shows as a QR code: where to connect and
// the one-time keys that prove the phone scanned this screen.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "phone/lan_addrs.h"
#include "support/encoding.h"
#include "support/result.h"

namespace corvinhall::phone {

inline constexpr std::string_view kPairingPrefix = "corvinhall-transfer:";

struct PairingCode {
  std::vector<Ipv4> addresses;
  const std::uint8_t* public_key = nullptr;      // 32 bytes
  const std::uint8_t* pre_shared_key = nullptr;  // 32 bytes
  std::uint32_t expiry = 0;                      // Unix seconds
  std::uint16_t port = 0;
};

enum class PairingRefusal { Address, Port };

// The packed record, 71 + 4n bytes.
Result<Bytes, PairingRefusal> pairing_record(const PairingCode& code);
// "corvinhall-transfer:1:" + URL-safe Base64 of the record.
Result<std::string, PairingRefusal> pairing_code(const PairingCode& code);

}  // namespace corvinhall::phone

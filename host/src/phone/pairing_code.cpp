/*
 * Packs a PairingCode into a binary record and wraps it as prefixed URL-safe Base64 text.
 * pairing_record checks the addresses and port, then writes expiry, port, address count, the
 * addresses, the public key and the pre-shared key. pairing_code encodes that record and wipes it
 * afterwards.
 */
#include "phone/pairing_code.h"

#include "support/secure.h"

namespace corvinhall::phone {

Result<Bytes, PairingRefusal> pairing_record(const PairingCode& code) {
  const auto n = code.addresses.size();
  // One to four addresses, each a private IPv4 address; any other count or address refuses the
  // whole code.
  if (n == 0 || n > 4) return err(PairingRefusal::Address);
  for (const auto& a : code.addresses)
    if (!is_private_ipv4(a)) return err(PairingRefusal::Address);
  if (code.port == 0) return err(PairingRefusal::Port);
  Bytes out;
  // 4 expiry + 2 port + 1 count + 32 key + 32 pre-shared key = 71, plus 4 per address; two
  // addresses give 79 bytes.
  out.reserve(71 + 4 * n);
  // Big-endian: shifts 24, 16, 8, 0 put the most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(code.expiry >> shift));
  out.push_back(static_cast<std::uint8_t>(code.port >> 8));
  out.push_back(static_cast<std::uint8_t>(code.port));
  out.push_back(static_cast<std::uint8_t>(n));
  for (const auto& a : code.addresses) out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), code.public_key, code.public_key + 32);
  out.insert(out.end(), code.pre_shared_key, code.pre_shared_key + 32);
  return out;
}

Result<std::string, PairingRefusal> pairing_code(const PairingCode& code) {
  auto record = pairing_record(code);
  if (!record) return err(record.error());
  std::string text = std::string(kPairingPrefix) + "1:" + base64url_encode(*record);
  // The record carries the pre-shared key.
  secure_wipe(*record);
  return text;
}

}  // namespace corvinhall::phone

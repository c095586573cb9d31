#pragma once
// SHA-256 and HMAC-SHA256 on OpenSSL, one-shot and streaming.

#include <array>
#include <cstdint>
#include <memory>

#include "support/encoding.h"

namespace corvinhall {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);
Sha256Digest hmac_sha256(ByteView key, ByteView data);
// Compares in time independent of where the inputs differ.
bool equal_constant_time(ByteView a, ByteView b);

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(ByteView data);
  Sha256Digest finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvinhall

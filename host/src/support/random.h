#pragma once
// The one source of random bytes: the system's cryptographic generator
// (OpenSSL's private generator, seeded from the kernel).

#include <cstddef>
#include <cstdint>

namespace corvinhall {

// Fills `size` bytes at `out`; false when the generator fails.
[[nodiscard]] bool random_bytes(std::uint8_t* out, std::size_t size);

}  // namespace corvinhall

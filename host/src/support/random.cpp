/*
 * Fills a buffer from OpenSSL's private generator, one chunk at a time.
 */
#include "support/random.h"

#include <openssl/rand.h>

#include <climits>

namespace corvinhall {

bool random_bytes(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    // RAND_priv_bytes takes an int count, so a larger request is split into INT_MAX pieces; a
    // failure part-way leaves the earlier pieces already written.
    int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
    if (RAND_priv_bytes(out, chunk) != 1) return false;
    out += chunk;
    size -= static_cast<std::size_t>(chunk);
  }
  return true;
}

}  // namespace corvinhall

/*
 * Wipes secrets with OPENSSL_cleanse, whose stores are not optimised away. SecureBytes and
 * SecureString wipe their current buffer before they take over another one.
 */
#include "support/secure.h"

#include <openssl/crypto.h>

namespace corvinhall {

void secure_wipe(void* data, std::size_t size) {
  // A null pointer or a zero size is skipped.
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void secure_wipe(std::string& s) {
  // Wipe the whole capacity: a shorter string may still hold an older, longer secret.
  s.resize(s.capacity());
  // Once resized to the full capacity, every byte the allocation holds is wiped. shrink_to_fit
  // only asks for the memory to be released, and a short string's bytes stay inside the object
  // wiped.
  secure_wipe(s.data(), s.size());
  s.clear();
  s.shrink_to_fit();
}

SecureBytes& SecureBytes::operator=(SecureBytes&& o) noexcept {
  if (this != &o) {
    // The old bytes are wiped before the buffer is replaced. A self-move is skipped, because clear
    // would wipe the very bytes that are meant to stay.
    clear();
    bytes_ = std::move(o.bytes_);
  }
  return *this;
}

void SecureBytes::append(const std::uint8_t* data, std::size_t size) { append_wiped(bytes_, data, size); }

void SecureBytes::clear() { secure_wipe(bytes_); }

SecureString& SecureString::operator=(SecureString&& o) noexcept {
  if (this != &o) {
    secure_wipe(s_);
    s_ = std::move(o.s_);
  }
  return *this;
}

}  // namespace corvinhall

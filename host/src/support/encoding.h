#pragma once
// Base64 (standard with padding; URL-safe without) and lower-case hex.

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvinhall {

// Hands out memory as std::allocator does, but a byte made without a value
// (a buffer made or grown to a size) is left as it was, not zeroed: every such
// buffer is written over at once, and the zeroing was a second write of each
// byte a read, a body or a reply moves.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  using value_type = T;
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Made or grown to a size, its new bytes are unset: write them before reading them.
using Bytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

std::string base64_encode(ByteView data);
// The length of base64_encode's answer for `size` bytes, and the same text written at `out`, which holds
// that many characters: a large answer is encoded straight into the buffer it travels in.
std::size_t base64_length(std::size_t size);
void base64_encode_to(ByteView data, char* out);
std::string base64url_encode(ByteView data);  // no padding
// Strict decoders: any character outside the alphabet, or a bad length, answers nothing.
std::optional<Bytes> base64_decode(std::string_view text);
std::optional<Bytes> base64url_decode(std::string_view text);

std::string hex_lower(ByteView data);

}  // namespace corvinhall

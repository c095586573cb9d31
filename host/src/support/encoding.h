#pragma once
// Base64 (standard with padding; URL-safe without) and lower-case hex.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvinhall {

using Bytes = std::vector<std::uint8_t>;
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

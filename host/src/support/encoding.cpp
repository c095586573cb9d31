/*
 * Encodes bytes as base64, standard with '=' padding or URL-safe without, decodes both strictly,
 * and writes lower-case hex. encoded_length sizes the output exactly, so encode allocates once and
 * encode_to fills it in place; base64_length and base64_encode_to give callers the same pair for
 * their own buffer.
 */
#include "support/encoding.h"

#include <array>

namespace corvinhall {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::size_t encoded_length(std::size_t size, bool pad) {
  std::size_t rest = size % 3;
  // Each whole group of 3 bytes makes 4 characters; a tail of 1 or 2 bytes makes 2 or 3 characters
  // unpadded, or 4 padded. Example: 5 bytes give 4 + 3 = 7 unpadded, 8 padded.
  return size / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
}

void encode_to(ByteView data, const char* alphabet, bool pad, char* o) {
  std::size_t whole = data.size() / 3;
  std::size_t rest = data.size() - whole * 3;
  const std::uint8_t* in = data.data();
  for (std::size_t k = 0; k < whole; ++k, in += 3, o += 4) {
    std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  if (rest > 0) {
    // The absent byte counts as zero, so the last character's low bits are zero, the form decode
    // requires.
    std::uint32_t v = (std::uint32_t{in[0]} << 16) | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0);
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = alphabet[(v >> 6) & 63];
    if (pad) {
      if (rest == 1) o[2] = '=';
      o[3] = '=';
    }
  }
}

std::string encode(ByteView data, const char* alphabet, bool pad) {
  // Written in place: large answers (a read of the picked file) are encoded whole.
  std::string out(encoded_length(data.size(), pad), '\0');
  encode_to(data, alphabet, pad, out.data());
  return out;
}

std::optional<Bytes> decode(std::string_view text, const char* alphabet, bool padded) {
  std::array<int, 256> map{};
  map.fill(-1);
  for (int i = 0; i < 64; ++i) map[static_cast<unsigned char>(alphabet[i])] = i;
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    text.remove_suffix(pads);
  }
  // A single leftover character holds only 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = map[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    // Each time 8 or more bits gather, the top 8 leave as a byte: after two characters, 12 bits,
    // one byte leaves and 4 bits remain for the next character.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // Non-canonical trailing bits mean the text was not made by an encoder.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string base64_encode(ByteView data) { return encode(data, kStd, true); }
std::size_t base64_length(std::size_t size) { return encoded_length(size, true); }
void base64_encode_to(ByteView data, char* out) { encode_to(data, kStd, true, out); }
std::string base64url_encode(ByteView data) { return encode(data, kUrl, false); }
std::optional<Bytes> base64_decode(std::string_view text) { return decode(text, kStd, true); }
std::optional<Bytes> base64url_decode(std::string_view text) { return decode(text, kUrl, false); }

std::string hex_lower(ByteView data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace corvinhall

/*
 * Checks a minisign signature over a block of data with OpenSSL's Ed25519, and returns the
 * signature's trusted comment only when everything holds. The public key and the signature each
 * arrive as a whole minisign file in base64, which is decoded and split into lines. The key's id
 * must match the signature's before any cryptography runs. The data is then verified either
 * directly or through its BLAKE2b-512 digest for prehashed signatures, and finally the global
 * signature binds the trusted comment to the signature. check_signed_version is a separate step
 * that compares the version fields of that returned comment.
 */
#include "app/minisign.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "support/text.h"
#include "support/utf8_check.h"

namespace corvinhall::updates {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The decoded key blob is 2 algorithm bytes, an 8-byte id and a 32-byte key, 42 bytes in all; a
// signature blob is 2 + 8 + 64 = 74 bytes.
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

struct PublicKey {
  std::array<std::uint8_t, kKeyIdSize> id;
  std::array<std::uint8_t, kPublicKeySize> key;
};

struct Signature {
  // Set from the algorithm bytes: "Ed" signs the data itself, "ED" signs its BLAKE2b-512 digest.
  bool prehashed = false;
  std::array<std::uint8_t, kKeyIdSize> key_id;
  std::array<std::uint8_t, kSignatureSize> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, kSignatureSize> global_signature;
};

// The lines of a minisign file: "\n" separated, a "\r" before it dropped, one
// final line break allowed.
std::optional<std::vector<std::string_view>> decode_lines(std::string_view b64, std::string& storage) {
  auto raw = base64_decode(b64);
  if (!raw) return std::nullopt;
  storage.assign(raw->begin(), raw->end());
  // Files that are not valid UTF-8 text are refused as a whole.
  if (!utf8_valid(storage)) return std::nullopt;
  std::vector<std::string_view> lines;
  // The returned views point into `storage`, so the caller must keep it alive while it uses the
  // lines. For example, "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and an empty line,
  // which breaks the line counts checked by the callers.
  std::string_view rest(storage);
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

// A blob of any other length is refused, so the fixed-size copies that follow never overrun.
std::optional<Bytes> decode_exact(std::string_view b64, std::size_t size) {
  auto bytes = base64_decode(b64);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

Result<PublicKey, SignatureError> parse_public_key(std::string_view b64) {
  std::string text;
  auto lines = decode_lines(b64, text);
  // The text after the untrusted prefix is never read. A blob of the wrong length is reported as
  // malformed before the algorithm bytes are looked at.
  if (!lines || lines->size() != 2 || (*lines)[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix)
    return err(SignatureError::KeyMalformed);
  auto raw = decode_exact((*lines)[1], 2 + kKeyIdSize + kPublicKeySize);
  if (!raw) return err(SignatureError::KeyMalformed);
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return err(SignatureError::Algorithm);
  PublicKey k;
  std::memcpy(k.id.data(), raw->data() + 2, kKeyIdSize);
  std::memcpy(k.key.data(), raw->data() + 2 + kKeyIdSize, kPublicKeySize);
  return k;
}

Result<Signature, SignatureError> parse_signature(std::string_view b64) {
  std::string text;
  auto lines = decode_lines(b64, text);
  if (!lines || lines->size() != 4 || (*lines)[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
      (*lines)[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix)
    return err(SignatureError::SignatureMalformed);
  // Both blobs are decoded before the algorithm check, so a blob of the wrong length reports
  // SignatureMalformed and not Algorithm.
  auto raw = decode_exact((*lines)[1], 2 + kKeyIdSize + kSignatureSize);
  auto global = decode_exact((*lines)[3], kSignatureSize);
  if (!raw || !global) return err(SignatureError::SignatureMalformed);
  Signature s;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') s.prehashed = false;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') s.prehashed = true;
  else return err(SignatureError::Algorithm);
  std::memcpy(s.key_id.data(), raw->data() + 2, kKeyIdSize);
  std::memcpy(s.signature.data(), raw->data() + 2 + kKeyIdSize, kSignatureSize);
  s.trusted_comment = std::string((*lines)[2].substr(kTrustedPrefix.size()));
  std::memcpy(s.global_signature.data(), global->data(), kSignatureSize);
  return s;
}

bool ed25519_verify(const PublicKey& key, ByteView message, const std::array<std::uint8_t, kSignatureSize>& sig) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!pkey || !ctx) return false;
  // Ed25519 is one-shot, so no digest is named. A bad key, a bad signature and an OpenSSL failure
  // all come back as the same false.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(ByteView data) {
  std::array<std::uint8_t, 64> out{};
  unsigned int len = 0;
  // A digest of any length other than 64 bytes counts as a failure.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1 || len != out.size())
    return std::nullopt;
  return out;
}

}  // namespace

Result<std::string, SignatureError> minisign_verify(std::string_view pubkey_b64, std::string_view signature_b64,
                                                    ByteView data) {
  auto key = parse_public_key(pubkey_b64);
  if (!key) return err(key.error());
  auto sig = parse_signature(signature_b64);
  if (!sig) return err(sig.error());
  // A signature made with a different key is refused by its id alone, without any verification.
  if (sig->key_id != key->id) return err(SignatureError::OtherKey);

  if (sig->prehashed) {
    auto digest = blake2b512(data);
    // A prehashed signature covers the 64-byte digest, not the data.
    if (!digest || !ed25519_verify(*key, ByteView(*digest), sig->signature)) return err(SignatureError::Invalid);
  } else if (!ed25519_verify(*key, data, sig->signature)) {
    return err(SignatureError::Invalid);
  }

  // The trusted comment is only as good as the signature that binds it to this file's signature.
  Bytes covered(sig->signature.begin(), sig->signature.end());
  // The global signature covers the 64 signature bytes followed directly by the comment's bytes,
  // with no separator.
  covered.insert(covered.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (!ed25519_verify(*key, ByteView(covered), sig->global_signature)) return err(SignatureError::CommentInvalid);
  return std::move(sig->trusted_comment);
}

Result<void, SignatureError> check_signed_version(std::string_view trusted_comment, std::string_view announced,
                                                  bool require_version) {
  // The comment is split on tabs, and every field starting "version:" must equal `announced`
  // exactly. "timestamp:1\tversion:2.1" passes for "2.1", while "version: 2.1" fails on its space.
  constexpr std::string_view kField = "version:";
  bool named = false;
  std::string_view rest = trusted_comment;
  for (;;) {
    auto tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    if (field.substr(0, kField.size()) == kField) {
      // Two fields naming different versions must not let either one pass.
      if (field.substr(kField.size()) != announced) return err(SignatureError::OtherVersion);
      named = true;
    }
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  // A comment with no version field passes unless the caller requires one.
  if (!named && require_version) return err(SignatureError::NoVersion);
  return {};
}

}  // namespace corvinhall::updates

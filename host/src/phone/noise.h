#pragma once
// Noise_NKpsk0_25519_ChaChaPoly_SHA256 on OpenSSL libcrypto: the responder the
// receive session runs, and the building blocks an initiator needs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "support/digest.h"
#include "support/encoding.h"
#include "support/result.h"
#include "support/secure.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace corvinhall::phone::noise {

inline constexpr std::string_view kProtocolName = "Noise_NKpsk0_25519_ChaChaPoly_SHA256";
inline constexpr std::size_t kMaxMessage = 65535;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kKeySize = 32;

using PublicKey = std::array<std::uint8_t, 32>;

struct KeyPair {
  SecureBytes private_key;  // 32 bytes
  PublicKey public_key{};
};

// A fresh X25519 key pair from the system random generator.
Result<KeyPair, std::string> noise_keypair();
// The key pair of a given private key (test vectors supply fixed ephemerals).
Result<KeyPair, std::string> keypair_from_private(ByteView private_key);
// X25519; a low-order peer key (all-zero shared secret) is refused.
Result<SecureBytes, std::string> dh(ByteView private_key, ByteView public_key);

// One direction's key and message counter.
class CipherState {
 public:
  CipherState();
  ~CipherState();
  CipherState(CipherState&& o) noexcept;
  CipherState& operator=(CipherState&& o) noexcept;
  CipherState(const CipherState&) = delete;
  CipherState& operator=(const CipherState&) = delete;

  void initialize_key(const std::uint8_t* key);
  bool has_key() const { return has_key_; }
  // Writes plaintext.size() + 16 bytes to `out`. With no key the bytes are copied unchanged.
  bool encrypt_with_ad(ByteView ad, ByteView plaintext, std::uint8_t* out);
  // Writes ciphertext.size() - 16 bytes to `out`; a failed tag leaves the counter unchanged.
  bool decrypt_with_ad(ByteView ad, ByteView ciphertext, std::uint8_t* out);

 private:
  // Sets the nonce, and the cipher and key only when the direction or key changed.
  bool begin(bool encrypt, const std::uint8_t* iv);
  EVP_CIPHER_CTX* ctx_ = nullptr;
  int ctx_mode_ = -1;  // -1: no key set in ctx_, 0: decrypting, 1: encrypting
  SecureBytes key_;
  bool has_key_ = false;
  std::uint64_t n_ = 0;
};

class SymmetricState {
 public:
  explicit SymmetricState(std::string_view protocol_name);
  ~SymmetricState();
  SymmetricState(SymmetricState&&) noexcept = default;
  SymmetricState& operator=(SymmetricState&&) noexcept = default;

  void mix_hash(ByteView data);
  void mix_key(ByteView input_key_material);
  void mix_key_and_hash(ByteView input_key_material);
  // Appends the (encrypted) payload to `out`.
  bool encrypt_and_hash(ByteView plaintext, Bytes& out);
  bool decrypt_and_hash(ByteView ciphertext, SecureBytes& out);
  // The initiator's sending state first.
  std::pair<CipherState, CipherState> split();
  const Sha256Digest& handshake_hash() const { return h_; }

 private:
  CipherState cipher_;
  Sha256Digest ck_{};
  Sha256Digest h_{};
};

// Both directions of an established channel, seen from one side.
class Transport {
 public:
  Transport(CipherState send, CipherState recv) : send_(std::move(send)), recv_(std::move(recv)) {}
  bool encrypt(ByteView plaintext, std::uint8_t* out) { return send_.encrypt_with_ad({}, plaintext, out); }
  bool decrypt(ByteView ciphertext, std::uint8_t* out) { return recv_.decrypt_with_ad({}, ciphertext, out); }

 private:
  CipherState send_;
  CipherState recv_;
};

// The responder of the two-message handshake. Message 1 is read, then message
// 2 written; after that the hash and the transport are available.
class Responder {
 public:
  // `ephemeral_private`: only for reproducing published vectors; normally a fresh key.
  static Result<Responder, std::string> make(ByteView static_private, ByteView pre_shared_key, ByteView prologue,
                                             std::optional<ByteView> ephemeral_private = std::nullopt);
  Result<SecureBytes, std::string> read_message_1(ByteView message);
  Result<Bytes, std::string> write_message_2(ByteView payload);
  const Sha256Digest& handshake_hash() const { return symmetric_.handshake_hash(); }
  // Available once message 2 is written.
  Result<Transport, std::string> into_transport();

 private:
  Responder(SymmetricState s) : symmetric_(std::move(s)) {}
  enum class Step { Read1, Write2, Done, Failed };
  SymmetricState symmetric_;
  KeyPair static_;
  SecureBytes psk_;
  std::optional<KeyPair> ephemeral_;
  PublicKey remote_ephemeral_{};
  Step step_ = Step::Read1;
  std::optional<std::pair<CipherState, CipherState>> split_;
};

// HMAC-SHA256 under a 32-byte key over the parts joined without separators.
Sha256Digest hmac_sha256_parts(const std::uint8_t* key32, std::initializer_list<ByteView> parts);
// The six-digit number both screens show, from the handshake hash.
std::string sas_code(ByteView handshake_hash);

}  // namespace corvinhall::phone::noise

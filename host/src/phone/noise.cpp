/*
 * Runs the responder side of a Noise handshake, using OpenSSL's X25519, ChaCha20-Poly1305 and
 * HMAC-SHA256. CipherState seals or opens one message per nonce and counts nonces. SymmetricState
 * keeps the chaining key and the handshake hash, and turns key agreements into CipherState keys.
 * Responder must be used in order: make, then read_message_1 (psk, e, es and a payload), then
 * write_message_2 (e, ee and a payload), then into_transport, which hands over the two
 * CipherStates from split. sas_code turns a handshake hash into a six-digit confirmation number.
 */
#include "phone/noise.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <memory>

#include "support/random.h"

namespace corvinhall::phone::noise {

namespace {

// Deleters that let unique_ptr free each OpenSSL object on every early return.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};

// Fetched on the first call and kept for the rest of the process; the static initialisation
// happens once even when threads race.
EVP_MAC* hmac_algorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

// HMAC-SHA256 under `key` over the parts joined in order, skipping empty ones, so {a, b} gives the
// same digest as the single part a followed by b.
Sha256Digest hmac_parts(ByteView key, std::initializer_list<ByteView> parts) {
  Sha256Digest out{};
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(hmac_algorithm()));
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  std::size_t len = 0;
  if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1) return out;
  for (auto p : parts)
    if (!p.empty()) EVP_MAC_update(ctx.get(), p.data(), p.size());
  EVP_MAC_final(ctx.get(), out.data(), &len, out.size());
  return out;
}

// Noise HKDF with two or three outputs.
void hkdf(const Sha256Digest& ck, ByteView ikm, Sha256Digest& o1, Sha256Digest& o2, Sha256Digest* o3) {
  // temp = HMAC(ck, ikm); o1 = HMAC(temp, 0x01); o2 = HMAC(temp, o1 || 0x02); o3, when asked for,
  // = HMAC(temp, o2 || 0x03). Each output therefore depends on the one before it.
  Sha256Digest temp = hmac_parts(ck, {ikm});
  const std::uint8_t one = 1, two = 2, three = 3;
  o1 = hmac_parts(temp, {ByteView(&one, 1)});
  o2 = hmac_parts(temp, {o1, ByteView(&two, 1)});
  if (o3 != nullptr) *o3 = hmac_parts(temp, {o2, ByteView(&three, 1)});
  secure_wipe(temp.data(), temp.size());
}

}  // namespace

// Rejects any length other than 32 before OpenSSL sees the key. The public key is derived from the
// private one, and the private key is kept as a SecureBytes copy.
Result<KeyPair, std::string> keypair_from_private(ByteView private_key) {
  if (private_key.size() != 32) return err(std::string("bad private key length"));
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  if (!pkey) return err(std::string("X25519 key rejected"));
  KeyPair kp;
  std::size_t len = kp.public_key.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), kp.public_key.data(), &len) != 1 || len != 32)
    return err(std::string("X25519 public key unavailable"));
  kp.private_key = SecureBytes(private_key.data(), private_key.size());
  return kp;
}

// Fresh random 32-byte private key; the SecureBytes buffer holding it goes away when the function
// returns, and only the KeyPair's copy remains.
Result<KeyPair, std::string> noise_keypair() {
  SecureBytes priv(32);
  if (!random_bytes(priv.data(), 32)) return err(std::string("random generator failed"));
  return keypair_from_private(ByteView(priv.data(), priv.size()));
}

// X25519 agreement between our private key and the peer's public key. It fails unless both are 32
// bytes and the result is exactly 32 bytes long.
Result<SecureBytes, std::string> dh(ByteView private_key, ByteView public_key) {
  if (private_key.size() != 32 || public_key.size() != 32) return err(std::string("bad key length"));
  std::unique_ptr<EVP_PKEY, PkeyFree> mine(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), 32));
  std::unique_ptr<EVP_PKEY, PkeyFree> theirs(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, public_key.data(), 32));
  if (!mine || !theirs) return err(std::string("key agreement failed"));
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(mine.get(), nullptr));
  SecureBytes shared(32);
  std::size_t len = 32;
  // OpenSSL refuses an all-zero result (a low-order peer key) in derive.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), theirs.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), shared.data(), &len) != 1 || len != 32)
    return err(std::string("key agreement failed"));
  return shared;
}

// ---- CipherState

CipherState::CipherState() : ctx_(EVP_CIPHER_CTX_new()) {}
CipherState::~CipherState() { EVP_CIPHER_CTX_free(ctx_); }
// The moved-from state loses its context and key flag, so its destructor frees nothing twice and
// it passes data through unencrypted.
CipherState::CipherState(CipherState&& o) noexcept
    : ctx_(std::exchange(o.ctx_, nullptr)),
      ctx_mode_(std::exchange(o.ctx_mode_, -1)),
      key_(std::move(o.key_)),
      has_key_(o.has_key_),
      n_(o.n_) {
  o.has_key_ = false;
}
// Frees this object's own context before taking the other's, so no context leaks on assignment.
CipherState& CipherState::operator=(CipherState&& o) noexcept {
  if (this != &o) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = std::exchange(o.ctx_, nullptr);
    ctx_mode_ = std::exchange(o.ctx_mode_, -1);
    key_ = std::move(o.key_);
    has_key_ = std::exchange(o.has_key_, false);
    n_ = o.n_;
  }
  return *this;
}

// ctx_mode_ = -1 makes the next begin load the new key in full, and the nonce count restarts at 0.
void CipherState::initialize_key(const std::uint8_t* key) {
  key_ = SecureBytes(key, kKeySize);
  has_key_ = true;
  ctx_mode_ = -1;
  n_ = 0;
}

// ctx_mode_ records the direction the context is set up for. Switching between encrypt and decrypt
// reloads the cipher and key; the same direction only sets a new IV.
bool CipherState::begin(bool encrypt, const std::uint8_t* iv) {
  const int mode = encrypt ? 1 : 0;
  if (ctx_mode_ != mode) {
    // Cleared before the init, so a failed init forces a full init on the next call.
    ctx_mode_ = -1;
    if (EVP_CipherInit_ex(ctx_, EVP_chacha20_poly1305(), nullptr, key_.data(), iv, mode) != 1) return false;
    ctx_mode_ = mode;
    return true;
  }
  return EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv, mode) == 1;
}

namespace {
// Four zero bytes, then the counter as 8 bytes, least significant first. For example, n = 1 gives
// 00 00 00 00 01 00 00 00 00 00 00 00.
void nonce_bytes(std::uint64_t n, std::uint8_t iv[12]) {
  std::memset(iv, 0, 4);
  for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
}
}  // namespace

// Writes plaintext.size() + kTagSize bytes to `out`, with the tag after the body. With no key yet,
// the bytes are copied as they are and no tag is added.
bool CipherState::encrypt_with_ad(ByteView ad, ByteView plaintext, std::uint8_t* out) {
  if (!has_key_) {
    if (!plaintext.empty()) std::memmove(out, plaintext.data(), plaintext.size());
    return true;
  }
  // The last nonce value is reserved; a channel never gets near it.
  if (ctx_ == nullptr || n_ == UINT64_MAX) return false;
  std::uint8_t iv[12];
  nonce_bytes(n_, iv);
  int len = 0;
  if (!begin(true, iv)) return false;
  if (!ad.empty() && EVP_EncryptUpdate(ctx_, nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) return false;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx_, out, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
    return false;
  // With a stream AEAD the final call writes no body bytes; the tag is then fetched and placed
  // right after the ciphertext.
  if (EVP_EncryptFinal_ex(ctx_, out + plaintext.size(), &len) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + plaintext.size()) != 1) return false;
  // The nonce advances only after a full success, so a failed seal does not use up a nonce.
  ++n_;
  return true;
}

// `out` needs ciphertext.size() - kTagSize bytes. A message shorter than the tag is refused.
bool CipherState::decrypt_with_ad(ByteView ad, ByteView ciphertext, std::uint8_t* out) {
  if (!has_key_) {
    if (!ciphertext.empty()) std::memmove(out, ciphertext.data(), ciphertext.size());
    return true;
  }
  if (ctx_ == nullptr || n_ == UINT64_MAX || ciphertext.size() < kTagSize) return false;
  const std::size_t body = ciphertext.size() - kTagSize;
  std::uint8_t iv[12];
  nonce_bytes(n_, iv);
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, ciphertext.data() + body, kTagSize);
  int len = 0;
  if (!begin(false, iv)) return false;
  // The expected tag must be set before the updates, so that the final call can check it.
  if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) != 1) return false;
  if (!ad.empty() && EVP_DecryptUpdate(ctx_, nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) return false;
  if (body > 0 && EVP_DecryptUpdate(ctx_, out, &len, ciphertext.data(), static_cast<int>(body)) != 1) {
    secure_wipe(out, body);
    return false;
  }
  if (EVP_DecryptFinal_ex(ctx_, out + body, &len) != 1) {
    // Unauthenticated bytes never leave this function.
    secure_wipe(out, body);
    return false;
  }
  ++n_;
  return true;
}

// ---- SymmetricState

SymmetricState::SymmetricState(std::string_view protocol_name) {
  // A name that fits in the hash is copied in directly; a longer name is hashed to 32 bytes.
  if (protocol_name.size() <= h_.size()) {
    std::memcpy(h_.data(), protocol_name.data(), protocol_name.size());
  } else {
    h_ = sha256(as_bytes(protocol_name));
  }
  // The chaining key starts equal to the initial hash.
  ck_ = h_;
}

SymmetricState::~SymmetricState() {
  secure_wipe(ck_.data(), ck_.size());
  secure_wipe(h_.data(), h_.size());
}

void SymmetricState::mix_hash(ByteView data) {
  Sha256Stream s;
  s.update(h_);
  s.update(data);
  h_ = s.finish();
}

// The first HKDF output becomes the new chaining key and the second becomes the cipher key, which
// also resets the nonce count.
void SymmetricState::mix_key(ByteView ikm) {
  Sha256Digest ck, k;
  hkdf(ck_, ikm, ck, k, nullptr);
  ck_ = ck;
  cipher_.initialize_key(k.data());
  secure_wipe(ck.data(), ck.size());
  secure_wipe(k.data(), k.size());
}

// Uses three outputs; the middle one is mixed into the hash. Read_message_1 applies it to the
// pre-shared key.
void SymmetricState::mix_key_and_hash(ByteView ikm) {
  Sha256Digest ck, th, k;
  hkdf(ck_, ikm, ck, th, &k);
  ck_ = ck;
  mix_hash(th);
  cipher_.initialize_key(k.data());
  secure_wipe(ck.data(), ck.size());
  secure_wipe(k.data(), k.size());
}

// Appends to `out` and leaves earlier bytes alone. The current hash is the associated data, and
// the hash then absorbs the sealed bytes.
bool SymmetricState::encrypt_and_hash(ByteView plaintext, Bytes& out) {
  const std::size_t at = out.size();
  // The tag's 16 bytes are reserved only once a key exists.
  out.resize(at + plaintext.size() + (cipher_.has_key() ? kTagSize : 0));
  if (!cipher_.encrypt_with_ad(h_, plaintext, out.data() + at)) return false;
  mix_hash(ByteView(out.data() + at, out.size() - at));
  return true;
}

// The hash absorbs the ciphertext, not the plaintext, which keeps both sides' hashes in step.
bool SymmetricState::decrypt_and_hash(ByteView ciphertext, SecureBytes& out) {
  std::size_t size = ciphertext.size();
  if (cipher_.has_key()) {
    if (size < kTagSize) return false;
    size -= kTagSize;
  }
  SecureBytes plain(size);
  if (!cipher_.decrypt_with_ad(h_, ciphertext, plain.data())) return false;
  mix_hash(ciphertext);
  // `out` is touched only on success.
  out = std::move(plain);
  return true;
}

// Two keys come from HKDF with empty input, and the chaining key is wiped afterwards.
std::pair<CipherState, CipherState> SymmetricState::split() {
  Sha256Digest k1, k2;
  hkdf(ck_, {}, k1, k2, nullptr);
  std::pair<CipherState, CipherState> out;
  out.first.initialize_key(k1.data());
  out.second.initialize_key(k2.data());
  secure_wipe(k1.data(), k1.size());
  secure_wipe(k2.data(), k2.size());
  secure_wipe(ck_.data(), ck_.size());
  return out;
}

// ---- Responder

Result<Responder, std::string> Responder::make(ByteView static_private, ByteView pre_shared_key, ByteView prologue,
                                               std::optional<ByteView> ephemeral_private) {
  // The pre-shared key must be exactly 32 bytes.
  if (pre_shared_key.size() != 32) return err(std::string("bad pre-shared key length"));
  auto s = keypair_from_private(static_private);
  if (!s) return err(std::move(s.error()));
  Responder r{SymmetricState(kProtocolName)};
  // Prologue first, then our static public key as a pre-message, so the initiator must already
  // know that key.
  r.symmetric_.mix_hash(prologue);
  r.symmetric_.mix_hash(s->public_key);  // <- s
  r.static_ = std::move(*s);
  r.psk_ = SecureBytes(pre_shared_key.data(), pre_shared_key.size());
  if (ephemeral_private) {
    auto e = keypair_from_private(*ephemeral_private);
    if (!e) return err(std::move(e.error()));
    r.ephemeral_ = std::move(*e);
  }
  return r;
}

Result<SecureBytes, std::string> Responder::read_message_1(ByteView message) {
  if (step_ != Step::Read1) return err(std::string("handshake step out of order"));
  // Marked failed before any check, so every early return leaves the responder unusable; only the
  // end of a success moves it on.
  step_ = Step::Failed;
  // e (32 bytes) and at least the payload's tag.
  if (message.size() < 32 + kTagSize || message.size() > kMaxMessage)
    return err(std::string("handshake message has the wrong length"));
  // The smallest accepted message is 48 bytes: a 32-byte e and a 16-byte tag over an empty
  // payload.
  symmetric_.mix_key_and_hash(ByteView(psk_.data(), psk_.size()));  // psk
  std::memcpy(remote_ephemeral_.data(), message.data(), 32);        // e
  symmetric_.mix_hash(remote_ephemeral_);
  // With a pre-shared key, the remote e is mixed into the key as well as the hash.
  symmetric_.mix_key(remote_ephemeral_);
  auto es = dh(ByteView(static_.private_key.data(), 32), remote_ephemeral_);  // es
  if (!es) return err(std::move(es.error()));
  symmetric_.mix_key(ByteView(es->data(), es->size()));
  SecureBytes payload;
  if (!symmetric_.decrypt_and_hash(message.subspan(32), payload))
    return err(std::string("message failed authentication"));
  // After success the pre-shared key and the static private key are no longer needed and are
  // cleared.
  psk_.clear();
  static_.private_key.clear();
  step_ = Step::Write2;
  return payload;
}

Result<Bytes, std::string> Responder::write_message_2(ByteView payload) {
  if (step_ != Step::Write2) return err(std::string("handshake step out of order"));
  step_ = Step::Failed;
  // A given ephemeral private key is used as it is; otherwise a fresh pair is generated.
  if (!ephemeral_) {
    auto e = noise_keypair();
    if (!e) return err(std::move(e.error()));
    ephemeral_ = std::move(*e);
  }
  // The message starts with our 32-byte ephemeral public key, followed by the sealed payload.
  Bytes out(ephemeral_->public_key.begin(), ephemeral_->public_key.end());  // e
  symmetric_.mix_hash(ephemeral_->public_key);
  symmetric_.mix_key(ephemeral_->public_key);
  auto ee = dh(ByteView(ephemeral_->private_key.data(), 32), remote_ephemeral_);  // ee
  if (!ee) return err(std::move(ee.error()));
  symmetric_.mix_key(ByteView(ee->data(), ee->size()));
  if (!symmetric_.encrypt_and_hash(payload, out)) return err(std::string("encryption failed"));
  if (out.size() > kMaxMessage) return err(std::string("handshake message too long"));
  // The transport keys are split only once the whole message is built and within kMaxMessage.
  split_ = symmetric_.split();
  ephemeral_.reset();
  step_ = Step::Done;
  return out;
}

Result<Transport, std::string> Responder::into_transport() {
  if (step_ != Step::Done || !split_) return err(std::string("handshake not finished"));
  // The initiator sends with the first state, so the responder receives with it.
  Transport t(std::move(split_->second), std::move(split_->first));
  // Emptied so that a second call finds no split and reports the handshake as not finished.
  split_.reset();
  return t;
}

// ---- confirmation number

Sha256Digest hmac_sha256_parts(const std::uint8_t* key32, std::initializer_list<ByteView> parts) {
  return hmac_parts(ByteView(key32, 32), parts);
}

// An extract step over the handshake hash, then one expand block over the label and 0x01, all with
// HMAC-SHA256.
std::string sas_code(ByteView handshake_hash) {
  static constexpr std::uint8_t kZeroSalt[32] = {};
  static constexpr std::string_view kLabel = "corvinhall-transfer-sas-v1";
  const std::uint8_t one = 1;
  Sha256Digest prk = hmac_sha256_parts(kZeroSalt, {handshake_hash});
  Sha256Digest t = hmac_sha256_parts(prk.data(), {as_bytes(kLabel), ByteView(&one, 1)});
  // The first four bytes of the block, read big-endian.
  std::uint32_t n = (std::uint32_t(t[0]) << 24) | (std::uint32_t(t[1]) << 16) | (std::uint32_t(t[2]) << 8) | t[3];
  secure_wipe(prk.data(), prk.size());
  secure_wipe(t.data(), t.size());
  // Kept to six digits and padded with leading zeros. For example, bytes 00 0F 42 41 give n =
  // 1000001, n % 1000000 = 1, and the result is "000001".
  std::string digits = std::to_string(n % 1000000);
  return std::string(6 - digits.size(), '0') + digits;
}

}  // namespace corvinhall::phone::noise

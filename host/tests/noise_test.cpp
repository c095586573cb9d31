/*
 * Checks the Noise responder used for pairing against the published NKpsk0 ChaChaPoly SHA256 test
 * vectors, with the scripted phone's initiator on the other side. It then checks that a handshake
 * fails with another key, pre-shared key or prologue, or with a cut message. Further tests cover
 * refusal of tampered and replayed transport messages, fresh key pairs, and the six-digit
 * confirmation number, which is compared with HKDF-SHA256 computed independently through OpenSSL.
 */
#include "phone/noise.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <fstream>
#include <map>

#include "phone_sim/scripted_phone.h"
#include "support/digest.h"

namespace corvinhall::phone::noise {
namespace {

constexpr const char* kVectorsFile = "/usr/share/gocode/src/github.com/flynn/noise/vectors.txt";

// Reads two hex digits at a time; an empty string, as for a block without a prologue, gives no
// bytes, and a trailing odd digit is ignored.
Bytes unhex(const std::string& s) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// The blocks of the published vectors file for one protocol name, each as key -> value.
std::vector<std::map<std::string, std::string>> vector_blocks(const std::string& protocol) {
  std::vector<std::map<std::string, std::string>> out;
  std::ifstream in(kVectorsFile);
  std::string line;
  std::map<std::string, std::string>* current = nullptr;
  // A "handshake=" line opens a block when it names the protocol and otherwise stops collecting,
  // so key=value lines of other protocols are skipped; a missing file gives an empty result, which
  // the count assertion reports.
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "handshake") {
      if (value == protocol) {
        out.emplace_back();
        current = &out.back();
      } else {
        current = nullptr;
      }
      continue;
    }
    if (current != nullptr) (*current)[key] = value;
  }
  return out;
}

TEST(Noise, ReproducesThePublishedVectorsAsResponder) {
  auto blocks = vector_blocks(std::string(kProtocolName));
  ASSERT_EQ(blocks.size(), 4u) << "expected the four NKpsk0 ChaChaPoly SHA256 cases in " << kVectorsFile
                               << " (package golang-github-flynn-noise-dev)";
  int i = 0;
  for (auto& b : blocks) {
    // count is checked before b["prologue"] below, since operator[] would insert the key.
    SCOPED_TRACE("case " + std::to_string(i++) + (b.count("prologue") ? " with prologue" : ""));
    Bytes prologue = unhex(b["prologue"]);
    Bytes rs = unhex(b["resp_static"]), re = unhex(b["gen_resp_ephemeral"]), psk = unhex(b["preshared_key"]);
    Bytes ie = unhex(b["gen_init_ephemeral"]);
    // The fixed ephemeral keys from the vectors make both sides deterministic, so ciphertexts can
    // be compared byte for byte.
    auto responder = Responder::make(rs, psk, prologue, ByteView(re));
    ASSERT_TRUE(responder);

    // The scripted phone's initiator writes message 1 byte for byte.
    auto rs_pair = keypair_from_private(rs);
    phone_sim::Initiator initiator(rs_pair->public_key, psk, prologue, ByteView(ie));
    Bytes m0 = initiator.write_message_1(unhex(b["msg_0_payload"]));
    EXPECT_EQ(hex_lower(m0), b["msg_0_ciphertext"]);

    auto p0 = responder->read_message_1(unhex(b["msg_0_ciphertext"]));
    ASSERT_TRUE(p0);
    EXPECT_EQ(hex_lower(ByteView(p0->data(), p0->size())), b["msg_0_payload"]);
    auto m1 = responder->write_message_2(unhex(b["msg_1_payload"]));
    ASSERT_TRUE(m1);
    EXPECT_EQ(hex_lower(*m1), b["msg_1_ciphertext"]);
    ASSERT_TRUE(initiator.read_message_2(*m1));
    EXPECT_EQ(initiator.handshake_hash(), responder->handshake_hash());

    auto transport = responder->into_transport();
    ASSERT_TRUE(transport);
    // Message 2 flows from initiator to responder and message 3 back; each ciphertext is its
    // plaintext plus a kTagSize tag.
    Bytes c2 = unhex(b["msg_2_ciphertext"]);
    Bytes p2(c2.size() - kTagSize);
    ASSERT_TRUE(transport->decrypt(c2, p2.data()));
    EXPECT_EQ(hex_lower(p2), b["msg_2_payload"]);
    Bytes p3 = unhex(b["msg_3_payload"]);
    Bytes c3(p3.size() + kTagSize);
    ASSERT_TRUE(transport->encrypt(p3, c3.data()));
    EXPECT_EQ(hex_lower(c3), b["msg_3_ciphertext"]);
  }
}

TEST(Noise, HandshakeFailsForWrongPskPrologueOrKeyAndForBadLengths) {
  auto s = noise_keypair();
  ASSERT_TRUE(s);
  Bytes psk(32, 7), prologue = {'p'};
  struct Case {
    const char* name;
    Bytes psk, prologue;
    bool other_static;
    std::size_t cut;  // bytes of message 1 to keep; 0 keeps all
    bool ok;
  };
  const Case cases[] = {
      {"matching", psk, prologue, false, 0, true},
      {"other pre-shared key", Bytes(32, 8), prologue, false, 0, false},
      {"other prologue", psk, Bytes{'q'}, false, 0, false},
      {"other static key", psk, prologue, true, 0, false},
      {"47 bytes", psk, prologue, false, 47, false},
  };
  for (const auto& c : cases) {
    auto other = noise_keypair();
    phone_sim::Initiator init(c.other_static ? other->public_key : s->public_key, c.psk, c.prologue);
    Bytes m1 = init.write_message_1(Bytes{2});
    // For "47 bytes": message 1 is 32 ephemeral bytes, 1 payload byte and a 16-byte tag, 49 in
    // all, so cutting to 47 leaves less than the bare key and tag.
    if (c.cut != 0) m1.resize(c.cut);
    // The responder always uses the test's psk and prologue; each case changes only the
    // initiator's side.
    auto r = Responder::make(ByteView(s->private_key.data(), 32), psk, prologue);
    ASSERT_TRUE(r);
    EXPECT_EQ(static_cast<bool>(r->read_message_1(m1)), c.ok) << c.name;
  }
}

TEST(Noise, TamperedTransportMessageIsRefusedAndTheCounterStays) {
  auto s = noise_keypair();
  Bytes psk(32, 1);
  phone_sim::Initiator init(s->public_key, psk, {});
  auto r = Responder::make(ByteView(s->private_key.data(), 32), psk, {});
  ASSERT_TRUE(r->read_message_1(init.write_message_1({})));
  ASSERT_TRUE(init.read_message_2(*r->write_message_2({})));
  auto phone_side = init.into_transport();
  auto host_side = r->into_transport();
  Bytes msg = {1, 2, 3}, c(3 + kTagSize), out(3);
  ASSERT_TRUE(phone_side.encrypt(msg, c.data()));
  Bytes bad = c;
  // Flips one bit of the second ciphertext byte.
  bad[1] ^= 0x40;
  EXPECT_FALSE(host_side->decrypt(bad, out.data()));
  EXPECT_EQ(out, Bytes(3, 0)) << "nothing unauthenticated is handed out";
  // The failed attempt must not have advanced the receive counter, or the genuine message would no
  // longer decrypt.
  ASSERT_TRUE(host_side->decrypt(c, out.data()));
  EXPECT_EQ(out, msg);
  // After one success the counter has moved on, so the same ciphertext no longer authenticates.
  EXPECT_FALSE(host_side->decrypt(c, out.data())) << "a replayed message is refused";
}

TEST(Noise, KeyPairsAreFreshEachTime) {
  auto a = noise_keypair(), b = noise_keypair();
  EXPECT_NE(a->public_key, b->public_key);
  // A low-order peer key gives an all-zero secret and is refused.
  EXPECT_FALSE(dh(ByteView(a->private_key.data(), 32), Bytes(32, 0)));
}

// HKDF-SHA256 through OpenSSL's own KDF, as an independent reference.
std::uint32_t reference_sas(const Sha256Digest& h) {
  // No salt is set, so HKDF uses its default; the first 4 output bytes are read big-endian and
  // reduced mod 1,000,000, so 00 0F 42 40 (1,000,000) gives 0.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  char digest[] = "SHA256";
  char info[] = "corvinhall-transfer-sas-v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(h.data()), h.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info - 1), OSSL_PARAM_construct_end()};
  std::uint8_t out[4];
  EVP_KDF_derive(ctx, out, sizeof out, params);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return ((std::uint32_t(out[0]) << 24) | (std::uint32_t(out[1]) << 16) | (std::uint32_t(out[2]) << 8) | out[3]) %
         1'000'000;
}

TEST(ConfirmationNumber, MatchesHkdfAndIsAlwaysSixDigits) {
  bool saw_leading_zeros = false;
  // Of 1,000,000 values, 10,000 lie below 10,000 and so print with a leading "00", so 5000 hashes
  // should include some.
  for (int i = 0; i < 5000; ++i) {
    auto h = sha256(as_bytes(std::to_string(i)));
    std::string code = sas_code(h);
    ASSERT_EQ(code.size(), 6u);
    ASSERT_EQ(std::stoul(code), reference_sas(h)) << i;
    if (code.rfind("00", 0) == 0) saw_leading_zeros = true;
  }
  EXPECT_TRUE(saw_leading_zeros) << "small numbers are left-padded with zeros";
}

TEST(ConfirmationNumber, HmacPartsIsHmacOfTheJoinedParts) {
  std::uint8_t key[32];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i * 7);
  // The empty middle part must add nothing to the MAC input.
  EXPECT_EQ(hmac_sha256_parts(key, {as_bytes("ab"), as_bytes(""), as_bytes("cde")}),
            hmac_sha256(ByteView(key, 32), as_bytes("abcde")));
}

}  // namespace
}  // namespace corvinhall::phone::noise

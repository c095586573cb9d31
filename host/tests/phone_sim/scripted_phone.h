#pragma once
// A scripted phone for tests and benchmarks: the initiator side of the
// receive protocol over 127.0.0.1, with ways to break every rule on purpose.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "phone/frame_reader.h"
#include "phone/lan_addrs.h"
#include "phone/noise.h"
#include "phone/transfer_session.h"
#include "support/encoding.h"
#include "support/files.h"

namespace corvinhall::phone_sim {

using phone::MessageType;
using Millis = std::chrono::milliseconds;

// How long to wait for what a working session is bound to do. Generous: a busy machine only delays
// it, while a fault never brings it.
inline constexpr Millis kPatience{60'000};

// A fresh folder under the build's test folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Pairing {
  std::vector<phone::Ipv4> addresses;
  std::uint16_t port = 0;
  std::uint32_t expiry = 0;
  phone::noise::PublicKey public_key{};
  std::array<std::uint8_t, 32> psk{};
  std::string text;
};
// Reads a pairing text back; nothing when it is not one.
std::optional<Pairing> parse_pairing(const std::string& text);

// The initiator of Noise_NKpsk0_25519_ChaChaPoly_SHA256.
class Initiator {
 public:
  Initiator(const phone::noise::PublicKey& responder_static, ByteView psk, ByteView prologue,
            std::optional<ByteView> ephemeral_private = std::nullopt);
  Bytes write_message_1(ByteView payload);
  std::optional<SecureBytes> read_message_2(ByteView message);
  const Sha256Digest& handshake_hash() const { return symmetric_.handshake_hash(); }
  phone::noise::Transport into_transport();

 private:
  phone::noise::SymmetricState symmetric_;
  phone::noise::PublicKey rs_;
  SecureBytes psk_;
  phone::noise::KeyPair e_;
  std::optional<std::pair<phone::noise::CipherState, phone::noise::CipherState>> split_;
};

struct Message {
  std::uint8_t type = 0;
  Bytes body;
};

struct HandshakeOptions {
  std::vector<std::uint8_t> versions{2};
  bool wrong_psk = false;
  std::string prologue_prefix = "corvinhall-transfer-v1|";
  // Changes message 1 after it is written and before it is sent.
  std::function<void(Bytes&)> tamper;
};

class ScriptedPhone {
 public:
  ScriptedPhone() = default;
  ~ScriptedPhone() { close(); }
  // Connects to 127.0.0.1, or to `address` inside a network namespace the test made.
  bool connect(std::uint16_t port, phone::Ipv4 address = {127, 0, 0, 1});
  bool connected() const { return fd_.valid(); }

  // Runs message 1 and 2; answers the payload of message 2 ([version, 1]) or nothing.
  std::optional<Bytes> handshake(const std::string& pairing_text, const HandshakeOptions& options = {});
  std::string number() const { return number_; }

  void send_raw(ByteView bytes);
  void send_frame(ByteView body);
  // One encrypted message, framed.
  Bytes seal(std::uint8_t type, ByteView body);
  // Encrypts exactly `plaintext` (no type byte is added).
  Bytes seal_plain(ByteView plaintext);
  void send(std::uint8_t type, ByteView body = {});
  void send(MessageType type, ByteView body = {}) { send(static_cast<std::uint8_t>(type), body); }
  void send_json(MessageType type, const std::string& json) { send(type, as_bytes(json)); }

  // The next message from the computer, decrypted; nothing on time-out, end of stream or a bad message.
  std::optional<Message> receive(Millis limit = kPatience);
  // Reads until the computer closes the connection; false when it stays open past `limit`.
  bool closed_within(Millis limit);
  // Messages received while waiting for the close (in order).
  const std::vector<Message>& seen() const { return seen_; }
  void close();
  // Half-closes the sending side: the computer reads end of stream.
  void shutdown_send();

 private:
  std::optional<Bytes> read_frame(Millis limit);
  UniqueFd fd_;
  phone::FrameReader reader_;
  std::vector<Bytes> queued_;
  std::optional<phone::noise::Transport> transport_;
  std::string number_;
  std::vector<Message> seen_;
  Bytes plain_, out_;  // reused by send
};

// A pseudo-random payload of `size` bytes.
Bytes make_payload(std::size_t size, std::uint32_t seed = 1);

}  // namespace corvinhall::phone_sim

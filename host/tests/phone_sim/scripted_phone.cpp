/*
 * Plays the phone side of the transfer protocol in tests. parse_pairing reads the pairing text,
 * Initiator runs the initiator half of the Noise handshake, and ScriptedPhone connects over TCP,
 * sends the first handshake message, reads the reply and keeps the resulting transport. After
 * handshake, send and receive move typed messages (a type byte then the body), sealed and framed
 * with a two-byte length. read_frame and closed_within share the socket, the frame reader and the
 * queue of frames already read, so frames that arrive while waiting for a close are not lost.
 */
#include "phone_sim/scripted_phone.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>

#include "phone/pairing_code.h"

namespace corvinhall::phone_sim {

namespace fs = std::filesystem;
namespace noise = phone::noise;

TempDir::TempDir() {
  // The pid and a per-process counter keep directories of parallel test processes and of several
  // TempDirs apart; remove_all clears a leftover of the same name.
  static std::atomic<int> counter{0};
  const char* base = std::getenv("CORVINHALL_TEST_TMP");
  fs::path root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
  fs::create_directories(root);
  path_ = root / ("transfer-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(path_, ec);
}

std::optional<Pairing> parse_pairing(const std::string& text) {
  const std::string prefix = std::string(phone::kPairingPrefix) + "1:";
  if (text.rfind(prefix, 0) != 0) return std::nullopt;
  auto record = base64url_decode(text.substr(prefix.size()));
  if (!record || record->size() < 7) return std::nullopt;
  const Bytes& r = *record;
  // Record layout: a 4-byte big-endian expiry, a 2-byte port, the address count n at byte 6, n
  // IPv4 addresses of 4 bytes each, a 32-byte public key and a 32-byte pre-shared key, 7 + 4n + 64
  // = 71 + 4n bytes in all; with n = 2 that is 79 bytes, with the key at 15 and the psk at 47.
  std::size_t n = r[6];
  if (n < 1 || n > 4 || r.size() != 71 + 4 * n) return std::nullopt;
  Pairing p;
  p.text = text;
  p.expiry = (std::uint32_t(r[0]) << 24) | (std::uint32_t(r[1]) << 16) | (std::uint32_t(r[2]) << 8) | r[3];
  p.port = static_cast<std::uint16_t>((r[4] << 8) | r[5]);
  for (std::size_t i = 0; i < n; ++i) p.addresses.push_back({r[7 + 4 * i], r[8 + 4 * i], r[9 + 4 * i], r[10 + 4 * i]});
  std::memcpy(p.public_key.data(), r.data() + 7 + 4 * n, 32);
  std::memcpy(p.psk.data(), r.data() + 39 + 4 * n, 32);
  return p;
}

Initiator::Initiator(const noise::PublicKey& responder_static, ByteView psk, ByteView prologue,
                     std::optional<ByteView> ephemeral_private)
    : symmetric_(noise::kProtocolName), rs_(responder_static), psk_(psk.data(), psk.size()) {
  // The prologue and then the responder's static key are hashed before any message, as the
  // responder does, so a different prologue or key changes every later key.
  symmetric_.mix_hash(prologue);
  symmetric_.mix_hash(rs_);
  // A given ephemeral private key reproduces test vectors; otherwise a fresh pair is made.
  auto e = ephemeral_private ? noise::keypair_from_private(*ephemeral_private) : noise::noise_keypair();
  if (e) e_ = std::move(*e);
}

Bytes Initiator::write_message_1(ByteView payload) {
  // The psk is mixed first, then the ephemeral key is sent in clear, hashed and also mixed into
  // the key; this order must match the responder's, or the payload will not decrypt.
  symmetric_.mix_key_and_hash(ByteView(psk_.data(), psk_.size()));
  Bytes out(e_.public_key.begin(), e_.public_key.end());
  symmetric_.mix_hash(e_.public_key);
  symmetric_.mix_key(e_.public_key);
  auto es = noise::dh(ByteView(e_.private_key.data(), 32), rs_);
  if (es) symmetric_.mix_key(ByteView(es->data(), es->size()));
  symmetric_.encrypt_and_hash(payload, out);
  return out;
}

std::optional<SecureBytes> Initiator::read_message_2(ByteView message) {
  // 48 bytes is the responder's 32-byte ephemeral key plus a 16-byte tag over an empty payload.
  if (message.size() < 48) return std::nullopt;
  noise::PublicKey re{};
  std::memcpy(re.data(), message.data(), 32);
  symmetric_.mix_hash(re);
  symmetric_.mix_key(re);
  auto ee = noise::dh(ByteView(e_.private_key.data(), 32), re);
  if (!ee) return std::nullopt;
  symmetric_.mix_key(ByteView(ee->data(), ee->size()));
  SecureBytes payload;
  if (!symmetric_.decrypt_and_hash(message.subspan(32), payload)) return std::nullopt;
  // The two cipher states come from here; into_transport needs a successful read_message_2 first,
  // since split_ is empty until then.
  split_ = symmetric_.split();
  return payload;
}

noise::Transport Initiator::into_transport() {
  return noise::Transport(std::move(split_->first), std::move(split_->second));
}

bool ScriptedPhone::connect(std::uint16_t port, phone::Ipv4 address) {
  fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_.valid()) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  std::memcpy(&addr.sin_addr.s_addr, address.data(), 4);
  if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fd_.reset();
    return false;
  }
  int one = 1;
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

void ScriptedPhone::send_raw(ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && fd_.valid()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a short write is resumed,
    // and any other failure silently drops the rest.
    ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void ScriptedPhone::send_frame(ByteView body) {
  auto f = phone::frame(body);
  if (f) send_raw(*f);
}

Bytes ScriptedPhone::seal(std::uint8_t type, ByteView body) {
  Bytes plain;
  plain.reserve(body.size() + 1);
  plain.push_back(type);
  plain.insert(plain.end(), body.begin(), body.end());
  return seal_plain(plain);
}

Bytes ScriptedPhone::seal_plain(ByteView plaintext) {
  Bytes cipher(plaintext.size() + noise::kTagSize);
  transport_->encrypt(plaintext, cipher.data());
  return cipher;
}

void ScriptedPhone::send(std::uint8_t type, ByteView body) {
  // Sealed straight into the frame: the benchmark's phone must not be the slow side.
  const std::size_t n = body.size() + 1 + noise::kTagSize;
  if (n > phone::kMaxFrame) return;
  out_.resize(2 + n);
  out_[0] = static_cast<std::uint8_t>(n >> 8);
  out_[1] = static_cast<std::uint8_t>(n);
  plain_.resize(body.size() + 1);
  plain_[0] = type;
  if (!body.empty()) std::memcpy(plain_.data() + 1, body.data(), body.size());
  transport_->encrypt(plain_, out_.data() + 2);
  send_raw(out_);
}

std::optional<Bytes> ScriptedPhone::read_frame(Millis limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (queued_.empty()) {
    auto left = std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !fd_.valid()) return std::nullopt;
    pollfd p{fd_.get(), POLLIN, 0};
    // A timeout or an interrupted poll loops back and recomputes the time left.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    std::uint8_t buf[65536];
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    // One recv can complete several frames; all are queued in order and returned one per call.
    for (auto f : reader_.push(ByteView(buf, static_cast<std::size_t>(n)))) queued_.emplace_back(f.begin(), f.end());
  }
  Bytes f = std::move(queued_.front());
  queued_.erase(queued_.begin());
  return f;
}

std::optional<Bytes> ScriptedPhone::handshake(const std::string& pairing_text, const HandshakeOptions& options) {
  auto pairing = parse_pairing(pairing_text);
  if (!pairing) return std::nullopt;
  auto psk = pairing->psk;
  // Flips one bit so the host must fail the handshake.
  if (options.wrong_psk) psk[0] ^= 1;
  // The host's prologue binds the same pairing text, so prologue_prefix lets a test make the two
  // differ.
  std::string prologue = options.prologue_prefix + pairing_text;
  Initiator init(pairing->public_key, psk, as_bytes(prologue));
  Bytes message1 = init.write_message_1(options.versions);
  if (options.tamper) options.tamper(message1);
  send_frame(message1);
  auto m2 = read_frame(kPatience);
  if (!m2) return std::nullopt;
  auto payload = init.read_message_2(*m2);
  if (!payload) return std::nullopt;
  // Both sides derive the number from the handshake hash, so it matches the host's only when the
  // handshake did.
  number_ = noise::sas_code(init.handshake_hash());
  transport_.emplace(init.into_transport());
  return Bytes(payload->data(), payload->data() + payload->size());
}

std::optional<Message> ScriptedPhone::receive(Millis limit) {
  auto f = read_frame(limit);
  // A frame must hold at least the tag and the type byte.
  if (!f || !transport_ || f->size() < noise::kTagSize + 1) return std::nullopt;
  Bytes plain(f->size() - noise::kTagSize);
  if (!transport_->decrypt(*f, plain.data())) return std::nullopt;
  Message m{plain[0], Bytes(plain.begin() + 1, plain.end())};
  seen_.push_back(m);
  return m;
}

bool ScriptedPhone::closed_within(Millis limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Queued frames are decrypted first, so the receive counter stays in step with the host and
    // the frames land in seen_.
    if (!queued_.empty() && transport_) {
      receive(Millis(0));
      continue;
    }
    auto left = std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now()).count();
    // Gives true only when the socket was closed here or the peer ended the stream; a timeout on
    // an open socket gives false.
    if (left <= 0 || !fd_.valid()) return !fd_.valid();
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    std::uint8_t buf[65536];
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n <= 0) return true;
    for (auto f : reader_.push(ByteView(buf, static_cast<std::size_t>(n)))) queued_.emplace_back(f.begin(), f.end());
  }
}

void ScriptedPhone::close() { fd_.reset(); }

void ScriptedPhone::shutdown_send() {
  // Sends end-of-stream but keeps reading, unlike close.
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_WR);
}

Bytes make_payload(std::size_t size, std::uint32_t seed) {
  Bytes out(size);
  std::mt19937 rng(seed);
  // Each 32-bit draw fills four bytes, low byte first; a size not divisible by 4 keeps only the
  // low bytes of the last draw, and the same seed and size always give the same bytes.
  for (std::size_t i = 0; i < size; i += 4) {
    std::uint32_t v = rng();
    for (std::size_t k = 0; k < 4 && i + k < size; ++k) out[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  return out;
}

}  // namespace corvinhall::phone_sim

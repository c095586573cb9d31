#include "app/gathered_bodies.h"

#include <utility>

#include "support/secure.h"

namespace corvinhall {
namespace {

// Pieces smaller than this are joined onto the last one kept, so that many
// small pieces cost no more to keep than the bytes they carry.
constexpr std::size_t kChunk = 1024 * 1024;

}  // namespace

std::optional<GatheredBodies::Claim> GatheredBodies::Claim::make(std::atomic<std::size_t>& claimed, std::size_t bytes,
                                                                 std::size_t bound) {
  std::size_t held = claimed.load();
  do {
    if (bytes > bound || held > bound - bytes) return std::nullopt;
  } while (!claimed.compare_exchange_weak(held, held + bytes));
  return Claim(&claimed, bytes);
}

GatheredBodies::Claim::Claim(Claim&& other) noexcept
    : claimed_(std::exchange(other.claimed_, nullptr)), bytes_(other.bytes_) {}

GatheredBodies::Claim& GatheredBodies::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    if (claimed_ != nullptr) claimed_->fetch_sub(bytes_);
    claimed_ = std::exchange(other.claimed_, nullptr);
    bytes_ = other.bytes_;
  }
  return *this;
}

GatheredBodies::Claim::~Claim() {
  if (claimed_ != nullptr) claimed_->fetch_sub(bytes_);
}

void GatheredBodies::wipe(Body& body) {
  for (auto& chunk : body.chunks) secure_wipe(chunk);
}

void GatheredBodies::append(Body& body, Bytes& piece) {
  body.filled += piece.size();
  if (piece.empty()) return;
  if (body.chunks.empty() || body.chunks.back().size() >= kChunk) {
    body.chunks.push_back(std::move(piece));
    return;
  }
  append_wiped(body.chunks.back(), piece.data(), piece.size());
  secure_wipe(piece);
}

bool GatheredBodies::open(std::string token, std::size_t total, Bytes first, std::uint64_t since) {
  open_.drop_expired();  // a body left behind gives its claim back first
  std::optional<Claim> claim;
  if (total <= limit_ && first.size() <= total) claim = Claim::make(claimed_, total, bound_);
  if (!claim) {
    secure_wipe(first);
    return false;
  }
  Body body{{}, total, 0, std::move(*claim)};
  append(body, first);
  return open_.put(std::move(token), std::move(body), since);
}

bool GatheredBodies::add(const std::string& token, Bytes piece, std::uint64_t since) {
  // Taken out while the piece is added, so the lock is never held over a copy.
  std::optional<Body> body = open_.take(token);
  bool fits = body && piece.size() <= body->total - body->filled;
  if (fits) {
    append(*body, piece);
    fits = open_.put(token, std::move(*body), since);
  } else if (body) {
    wipe(*body);
  }
  secure_wipe(piece);
  return fits;
}

std::optional<Bytes> GatheredBodies::take(const std::string& token) {
  std::optional<Body> body = open_.take(token);
  if (!body) return std::nullopt;
  if (body->filled != body->total) {
    wipe(*body);
    return std::nullopt;
  }
  if (body->chunks.size() == 1) return std::move(body->chunks.front());
  Bytes whole;
  whole.reserve(body->total);
  for (auto& chunk : body->chunks) {
    whole.insert(whole.end(), chunk.begin(), chunk.end());
    secure_wipe(chunk);  // given back as it goes, so the body is held about once
  }
  return whole;
}

void GatheredBodies::drop(const std::string& token) {
  if (std::optional<Body> body = open_.take(token)) wipe(*body);
}

}  // namespace corvinhall

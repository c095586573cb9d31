#include "app/gathered_bodies.h"

#include <cstring>

#include "support/digest.h"
#include "support/secure.h"

namespace corvinhall {

GatheredBodies::~GatheredBodies() {
  for (auto& body : open_) secure_wipe(body.bytes);
}

std::optional<GatheredBodies::Body> GatheredBodies::remove(const std::string& token) {
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    if (!equal_constant_time(as_bytes(it->token), as_bytes(token))) continue;
    Body body = std::move(*it);
    open_.erase(it);
    return body;
  }
  return std::nullopt;
}

bool GatheredBodies::open(std::string token, std::size_t total, Bytes first) {
  if (total > limit_ || first.size() > total) {
    secure_wipe(first);
    return false;
  }
  Body body{std::move(token), Bytes(total), first.size()};
  std::memcpy(body.bytes.data(), first.data(), first.size());
  secure_wipe(first);
  std::optional<Body> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (open_.size() >= kMaxOpen) {
      dropped = std::move(open_.front());
      open_.pop_front();
    }
    open_.push_back(std::move(body));
  }
  if (dropped) secure_wipe(dropped->bytes);
  return true;
}

bool GatheredBodies::add(const std::string& token, Bytes piece) {
  std::optional<Body> body;
  {
    std::lock_guard<std::mutex> lock(mu_);
    body = remove(token);
  }
  // Taken out while the piece is copied in, so the lock is never held over a copy.
  bool fits = body && piece.size() <= body->bytes.size() - body->filled;
  if (fits) {
    // An empty piece has no data to copy (and may have no buffer at all).
    if (!piece.empty()) std::memcpy(body->bytes.data() + body->filled, piece.data(), piece.size());
    body->filled += piece.size();
    std::lock_guard<std::mutex> lock(mu_);
    open_.push_back(std::move(*body));
  } else if (body) {
    secure_wipe(body->bytes);
  }
  secure_wipe(piece);
  return fits;
}

std::optional<Bytes> GatheredBodies::take(const std::string& token) {
  std::optional<Body> body;
  {
    std::lock_guard<std::mutex> lock(mu_);
    body = remove(token);
  }
  if (!body) return std::nullopt;
  if (body->filled != body->bytes.size()) {
    secure_wipe(body->bytes);
    return std::nullopt;
  }
  return std::move(body->bytes);
}

}  // namespace corvinhall

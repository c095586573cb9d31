#include "app/gathered_bodies.h"

#include <cstring>

#include "support/secure.h"

namespace corvinhall {

void GatheredBodies::wipe(Body& body) { secure_wipe(body.bytes); }

bool GatheredBodies::open(std::string token, std::size_t total, Bytes first) {
  if (total > limit_ || first.size() > total) {
    secure_wipe(first);
    return false;
  }
  Body body{Bytes(total), first.size()};
  std::memcpy(body.bytes.data(), first.data(), first.size());
  secure_wipe(first);
  open_.put(std::move(token), std::move(body));
  return true;
}

bool GatheredBodies::add(const std::string& token, Bytes piece) {
  // Taken out while the piece is copied in, so the lock is never held over a copy.
  std::optional<Body> body = open_.take(token);
  bool fits = body && piece.size() <= body->bytes.size() - body->filled;
  if (fits) {
    // An empty piece has no data to copy (and may have no buffer at all).
    if (!piece.empty()) std::memcpy(body->bytes.data() + body->filled, piece.data(), piece.size());
    body->filled += piece.size();
    open_.put(token, std::move(*body));
  } else if (body) {
    wipe(*body);
  }
  secure_wipe(piece);
  return fits;
}

std::optional<Bytes> GatheredBodies::take(const std::string& token) {
  std::optional<Body> body = open_.take(token);
  if (!body) return std::nullopt;
  if (body->filled != body->bytes.size()) {
    wipe(*body);
    return std::nullopt;
  }
  return std::move(body->bytes);
}

}  // namespace corvinhall

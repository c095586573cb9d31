#pragma once
// Large request bodies sent in pieces. The engine hands a request's body to the
// shell in one message that the main thread decodes, in time that grows with
// the body; the bridge sends a large body as pieces of a few MiB instead, each
// its own request, and names the gathered body on the command's request. The
// body's length is given with the first piece, so the buffer is made once.

#include <cstddef>
#include <optional>
#include <string>

#include "support/encoding.h"
#include "support/token_store.h"

namespace corvinhall {

class GatheredBodies {
 public:
  // At most this many bodies are being gathered; opening another drops the oldest, wiped.
  static constexpr std::size_t kMaxOpen = 16;

  explicit GatheredBodies(std::size_t limit) : limit_(limit) {}

  // Any thread; allocates the whole body, so not the main thread. Starts a body
  // of `total` bytes with `first`, named by `token` (unguessable: only the page
  // that sent the pieces may name them); false when `total` is over the limit
  // or shorter than `first`.
  bool open(std::string token, std::size_t total, Bytes first);

  // Any thread. Appends `piece` to the body `token` names. False when there is
  // no such body, or the piece runs past its length (the body is then dropped).
  bool add(const std::string& token, Bytes piece);

  // Any thread; wipes, so not the main thread. The whole body `token` names,
  // once; nothing when there is no such body or it is not complete (it is then
  // dropped).
  std::optional<Bytes> take(const std::string& token);

 private:
  struct Body {
    Bytes bytes;
    std::size_t filled = 0;
  };
  static void wipe(Body& body);

  const std::size_t limit_;
  TokenStore<Body> open_{kMaxOpen, &GatheredBodies::wipe};
};

}  // namespace corvinhall

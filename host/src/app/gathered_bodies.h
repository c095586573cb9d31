#pragma once
// Large request bodies sent in pieces. The engine hands a request's body to the
// shell in one message that the main thread decodes, in time that grows with
// the body; the bridge sends a large body as pieces of a few MiB instead, each
// its own request, and names the gathered body on the command's request. The
// body's length comes with the first piece but is only a claim: the pieces are
// kept as they arrive and joined once the body is whole, so memory follows the
// bytes, and the claims of all open bodies together are bounded. A body that
// gets nothing for kIdleLimit is dropped, so one the page left half-sent gives
// its claim back without waiting for a new page or a lock.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/encoding.h"
#include "support/token_store.h"

namespace corvinhall {

class GatheredBodies {
 public:
  // At most this many bodies are being gathered; opening another drops the oldest, wiped.
  static constexpr std::size_t kMaxOpen = 16;
  // The bridge sends a body's pieces one after another, each as soon as the
  // one before is answered, so a live page leaves a body alone for moments;
  // this is far past that, and short enough that a body left behind soon makes
  // room for the next.
  static constexpr std::chrono::seconds kIdleLimit{30};

  // `limit`: the most one body may hold; `bound`: the most all open bodies may claim together.
  GatheredBodies(std::size_t limit, std::size_t bound, SteadyNow now = steady_now)
      : limit_(limit),
        bound_(bound),
        open_({.count = kMaxOpen, .idle = kIdleLimit}, &GatheredBodies::wipe, std::move(now)) {}

  // Any thread. What open() and add() are given as `since`: the generation a
  // request was admitted in, so its piece is not kept once drop_all() has run.
  std::uint64_t generation() { return open_.generation(); }

  // Any thread. Starts a body of `total` bytes with `first`, named by `token`
  // (unguessable: only the page that sent the pieces may name them); false
  // when `total` is over the limit or shorter than `first`, when the open
  // bodies' claims and `total` would pass the bound (bodies left idle past
  // kIdleLimit are dropped first), or when everything was dropped since
  // generation `since`.
  bool open(std::string token, std::size_t total, Bytes first, std::uint64_t since);

  // Any thread. Appends `piece` to the body `token` names. False when there is
  // no such body, the piece runs past its length (the body is then dropped), or
  // everything was dropped since generation `since`.
  bool add(const std::string& token, Bytes piece, std::uint64_t since);

  // Any thread; joins the pieces, so not the main thread. The whole body
  // `token` names, once; nothing when there is no such body or it is not
  // complete (it is then dropped).
  std::optional<Bytes> take(const std::string& token);

  // Any thread; cheap. A request for the body `token` names has come: its
  // idle time counts from now, however long the request waits for a worker.
  void touch(const std::string& token) { open_.touch(token); }

  // Any thread; wipes, so not the main thread. Drops the body `token` names.
  void drop(const std::string& token);

  // Any thread. Drops and wipes every open body; pieces of requests admitted
  // until now are not kept.
  void drop_all() { open_.drop_all(); }

 private:
  // The part of the bound a body claims, given back when the body ends, however it ends.
  class Claim {
   public:
    // Nothing when `bytes` would take the claims past `bound`.
    static std::optional<Claim> make(std::atomic<std::size_t>& claimed, std::size_t bytes, std::size_t bound);
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&& other) noexcept;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();

   private:
    Claim(std::atomic<std::size_t>* claimed, std::size_t bytes) : claimed_(claimed), bytes_(bytes) {}
    std::atomic<std::size_t>* claimed_;
    std::size_t bytes_;
  };
  struct Body {
    std::vector<Bytes> chunks;
    std::size_t total = 0;
    std::size_t filled = 0;
    Claim claim;
  };
  static void wipe(Body& body);
  // Appends a piece known to fit.
  static void append(Body& body, Bytes& piece);

  const std::size_t limit_;
  const std::size_t bound_;
  std::atomic<std::size_t> claimed_{0};  // declared before open_, so it outlives the bodies there
  TokenStore<Body> open_;
};

}  // namespace corvinhall

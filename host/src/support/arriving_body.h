#pragma once
// A request body read as its bytes arrive, after its sender has claimed its
// length. Memory follows the bytes, not the claim: room is made for at most
// kFirstRoom bytes and one more at first and grows twofold each time it fills,
// never past the claim while the body keeps within it, nor past the limit. A
// body can carry a secret, so no buffer it lets go of is left unwiped.

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/encoding.h"

namespace corvinhall {

class ArrivingBody {
 public:
  // A piece the bridge sends; the byte more is the reader's, to see the body end there.
  static constexpr std::size_t kFirstRoom = 2 * 1024 * 1024;
  static constexpr std::size_t kLeastRoom = 64 * 1024;

  ArrivingBody(std::size_t claimed, std::size_t limit) : claimed_(claimed), limit_(limit) {}
  ~ArrivingBody();
  ArrivingBody(const ArrivingBody&) = delete;
  ArrivingBody& operator=(const ArrivingBody&) = delete;

  // Where the next bytes go; empty once `limit` bytes have arrived.
  std::span<std::uint8_t> room();
  // Counts `n` bytes written at the start of room().
  void arrived(std::size_t n) { filled_ += n; }
  std::size_t size() const { return filled_; }
  // The bytes that arrived, in a buffer that fits them; the body is left empty.
  Bytes take();

 private:
  // Wipes what arrived and lets the room go.
  void release();

  Bytes bytes_;  // its size is the room made so far
  std::size_t filled_ = 0;
  const std::size_t claimed_;
  const std::size_t limit_;
};

}  // namespace corvinhall

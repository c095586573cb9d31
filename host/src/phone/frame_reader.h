#pragma once
// Cuts a byte stream into frames: a 16-bit big-endian length, then that many bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/encoding.h"
#include "support/result.h"
#include "support/secure.h"

namespace corvinhall::phone {

inline constexpr std::size_t kMaxFrame = 65535;

// Reads go straight into the reader's buffer and frames are handed out where
// they lie, writable, so they can be decrypted in place. Only an incomplete
// tail is ever moved, and only when the room behind it gets short of a frame.
class FrameReader {
 public:
  // The buffer's size: how much one read may take. At least two frames.
  static constexpr std::size_t kDefaultCapacity = 256 * 1024;
  explicit FrameReader(std::size_t capacity = kDefaultCapacity);

  // Room for the next read, always enough for a whole frame with its length.
  std::span<std::uint8_t> room();
  // Takes `n` bytes just read into room().
  void commit(std::size_t n);
  // The next complete frame; nothing while the rest is incomplete. Valid until room() is called again.
  std::optional<std::span<std::uint8_t>> next();

  // Appends `data` and answers the frames now complete, in order. The views
  // stay valid until the next push; an incomplete tail waits for more bytes.
  std::vector<ByteView> push(ByteView data);
  std::size_t pending() const { return end_ - begin_; }

 private:
  SecureBytes buffer_;  // decrypted messages lie here until overwritten
  std::size_t begin_ = 0, end_ = 0;
  std::vector<Bytes> pushed_;
};

// The length prefix and the bytes in one buffer; longer than 65,535 bytes is refused.
Result<Bytes, std::string> frame(ByteView body);

}  // namespace corvinhall::phone

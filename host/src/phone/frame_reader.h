#pragma once
// Cuts a byte stream into frames: a 16-bit big-endian length, then that many bytes.

#include <cstdint>
#include <vector>

#include "support/encoding.h"
#include "support/result.h"

namespace corvinhall::phone {

inline constexpr std::size_t kMaxFrame = 65535;

class FrameReader {
 public:
  // Appends `data` and answers the frames now complete, in order. The views
  // stay valid until the next push; an incomplete tail waits for more bytes.
  std::vector<ByteView> push(ByteView data);
  std::size_t pending() const { return buffer_.size() - consumed_; }

 private:
  Bytes buffer_;
  std::size_t consumed_ = 0;
};

// The length prefix and the bytes in one buffer; longer than 65,535 bytes is refused.
Result<Bytes, std::string> frame(ByteView body);

}  // namespace corvinhall::phone

#include "phone/frame_reader.h"

namespace corvinhall::phone {

std::vector<ByteView> FrameReader::push(ByteView data) {
  if (consumed_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  std::vector<ByteView> out;
  while (buffer_.size() - consumed_ >= 2) {
    std::size_t n = (std::size_t(buffer_[consumed_]) << 8) | buffer_[consumed_ + 1];
    if (buffer_.size() - consumed_ - 2 < n) break;
    out.emplace_back(buffer_.data() + consumed_ + 2, n);
    consumed_ += 2 + n;
  }
  return out;
}

Result<Bytes, std::string> frame(ByteView body) {
  if (body.size() > kMaxFrame) return err(std::string("protocol"));
  Bytes out;
  out.reserve(body.size() + 2);
  out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace corvinhall::phone

/*
 * Splits a byte stream into length-prefixed frames inside one wiped buffer. A caller either fills
 * room(), commits what it read and drains next(), or hands bytes to push(), which does the same
 * and copies each frame out. begin_ and end_ bound the unread bytes. room() may compact them, so
 * views from next() go stale at the next room().
 */
#include "phone/frame_reader.h"

#include <algorithm>
#include <cstring>

namespace corvinhall::phone {

FrameReader::FrameReader(std::size_t capacity) : buffer_(std::max(capacity, 2 * (kMaxFrame + 2))) {}

std::span<std::uint8_t> FrameReader::room() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (buffer_.size() - end_ < kMaxFrame + 2) {
    // The tail is less than one frame; moving it is rare and short.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  return {buffer_.data() + end_, buffer_.size() - end_};
}

void FrameReader::commit(std::size_t n) { end_ = std::min(end_ + n, buffer_.size()); }

std::optional<std::span<std::uint8_t>> FrameReader::next() {
  if (end_ - begin_ < 2) return std::nullopt;
  // The length is big-endian: bytes 0x01 0x02 give 258.
  std::size_t n = (std::size_t(buffer_[begin_]) << 8) | buffer_[begin_ + 1];
  if (end_ - begin_ - 2 < n) return std::nullopt;
  std::span<std::uint8_t> out(buffer_.data() + begin_ + 2, n);
  begin_ += 2 + n;
  return out;
}

// Frames are copied into pushed_ because the next room() may move the bytes that a view from
// next() points at.
std::vector<ByteView> FrameReader::push(ByteView data) {
  pushed_.clear();
  std::vector<ByteView> out;
  while (!data.empty()) {
    auto r = room();
    std::size_t take = std::min(r.size(), data.size());
    std::memcpy(r.data(), data.data(), take);
    commit(take);
    data = data.subspan(take);
    while (auto f = next()) pushed_.emplace_back(f->begin(), f->end());
  }
  for (const Bytes& f : pushed_) out.emplace_back(f);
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

#include "support/arriving_body.h"

#include <algorithm>

#include "support/secure.h"

namespace corvinhall {

ArrivingBody::~ArrivingBody() { release(); }

void ArrivingBody::release() {
  // Only the bytes that arrived were written: the rest of the room is left untouched, so costs no memory.
  secure_wipe(bytes_.data(), filled_);
  Bytes().swap(bytes_);
}

std::span<std::uint8_t> ArrivingBody::room() {
  if (filled_ == bytes_.size() && filled_ < limit_) {
    std::size_t next = bytes_.empty() ? std::min(claimed_ > 0 ? claimed_ : kLeastRoom, kFirstRoom + 1)
                                      : std::max(2 * bytes_.size(), kLeastRoom);
    // A claim within reach is met at once rather than by one more small step.
    if (!bytes_.empty() && filled_ < claimed_ && claimed_ <= 2 * next) next = claimed_;
    next = std::min(next, limit_);
    reserve_wiped(bytes_, next);
    bytes_.resize(next);
  }
  return std::span<std::uint8_t>(bytes_).subspan(filled_);
}

Bytes ArrivingBody::take() {
  Bytes out;
  if (filled_ < bytes_.size() / 2) {
    // Most of the room went unused: the bytes move to a buffer of their size.
    out.assign(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(filled_));
    release();
  } else {
    bytes_.resize(filled_);  // shrinks in place
    out = std::move(bytes_);
    bytes_.clear();
  }
  filled_ = 0;
  return out;
}

}  // namespace corvinhall

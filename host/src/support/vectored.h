#pragma once
// Putting a list of byte pieces out through a call that may take only part of
// them (writev, sendmsg), until all are out.

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <span>
#include <vector>

#include "support/encoding.h"

namespace corvinhall {

// `put(iov, count)` answers what one call took, or -1 with errno set. Answers 0,
// the errno of a failed call, or `on_nothing` when a call took nothing.
template <class Put>
int put_all_vectored(std::span<const ByteView> pieces, int on_nothing, Put put) {
  std::vector<iovec> left;
  left.reserve(pieces.size());
  for (ByteView p : pieces)
    if (!p.empty()) left.push_back(iovec{const_cast<std::uint8_t*>(p.data()), p.size()});
  std::size_t first = 0;
  while (first < left.size()) {
    int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
    ssize_t n = put(left.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return on_nothing;
    // Skips what was taken, cutting into a piece taken in part.
    auto done = static_cast<std::size_t>(n);
    while (first < left.size() && done >= left[first].iov_len) done -= left[first++].iov_len;
    if (done > 0) {
      left[first].iov_base = static_cast<std::uint8_t*>(left[first].iov_base) + done;
      left[first].iov_len -= done;
    }
  }
  return 0;
}

}  // namespace corvinhall

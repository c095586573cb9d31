// The receive framing: the same stream read in pieces whose sizes come from
// the input must give the same frames as reading it whole.
#include <algorithm>
#include <cstring>

#include "fuzz_check.h"
#include "phone/frame_reader.h"

using namespace corvinhall;
using namespace corvinhall::phone;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t step = 1 + data[0] * 257u;
  ByteView stream(data + 1, size - 1);

  FrameReader whole;
  std::vector<Bytes> expected;
  for (ByteView f : whole.push(stream)) expected.emplace_back(f.begin(), f.end());

  FrameReader pieces(0);
  std::vector<Bytes> got;
  for (std::size_t at = 0; at < stream.size();) {
    auto room = pieces.room();
    FUZZ_CHECK(room.size() >= kMaxFrame + 2);
    std::size_t n = std::min({step, room.size(), stream.size() - at});
    std::memcpy(room.data(), stream.data() + at, n);
    pieces.commit(n);
    at += n;
    while (auto f = pieces.next()) got.emplace_back(f->begin(), f->end());
  }
  FUZZ_CHECK(got == expected);
  FUZZ_CHECK(pieces.pending() == whole.pending());
  return 0;
}

/*
 * Tests frame, which puts a two-byte length prefix before a body, and FrameReader, which splits a
 * byte stream back into bodies. The reader is fed either by push with arbitrary chunks or by
 * writing into room, calling commit and pulling with next. Incomplete data must be held back until
 * it completes.
 */
#include "phone/frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace corvinhall::phone {
namespace {

TEST(FrameReader, SameStreamCutAtEveryPositionGivesTheSameFrames) {
  // 70000 % 65536 is 4464 bytes. The empty body is a valid frame of just its prefix.
  const std::vector<Bytes> bodies = {Bytes{}, Bytes{1, 2, 3}, Bytes(300, 7), Bytes{9}, Bytes(70000 % 65536, 5)};
  Bytes stream;
  for (const auto& b : bodies) {
    auto f = frame(b);
    ASSERT_TRUE(f);
    stream.insert(stream.end(), f->begin(), f->end());
  }
  // Every split point up to 400 is tried, then every 997th.
  for (std::size_t cut = 0; cut <= stream.size(); cut += (cut < 400 ? 1 : 997)) {
    FrameReader r;
    std::vector<Bytes> got;
    for (auto f : r.push(ByteView(stream.data(), cut))) got.emplace_back(f.begin(), f.end());
    for (auto f : r.push(ByteView(stream.data() + cut, stream.size() - cut))) got.emplace_back(f.begin(), f.end());
    EXPECT_EQ(got, bodies) << "cut at " << cut;
    EXPECT_EQ(r.pending(), 0u);
  }
}

TEST(FrameReader, OneByteAtATimeAndPartialFrames) {
  FrameReader r;
  // A single 0x00 is only half of a prefix.
  EXPECT_TRUE(r.push(Bytes{0x00}).empty());
  EXPECT_TRUE(r.push(Bytes{0x03, 'a', 'b'}).empty());  // a length prefix followed by fewer bytes waits
  // 'c' completes the three-byte frame and 0x00 0x00 is an empty frame. The last 0x00 stays
  // pending as half a prefix.
  auto done = r.push(Bytes{'c', 0x00, 0x00, 0x00});
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(Bytes(done[0].begin(), done[0].end()), (Bytes{'a', 'b', 'c'}));
  EXPECT_TRUE(done[1].empty());
  EXPECT_EQ(r.pending(), 1u);
}

// Reads into the reader's own room in pieces of every size, with the buffer
// as small as allowed, so incomplete tails are moved again and again.
TEST(FrameReader, ReadsInPlaceAcrossTailMovesAndFramesAreWritable) {
  std::vector<Bytes> bodies;
  Bytes stream;
  for (std::size_t i = 0; i < 60; ++i) {
    // Multiplying by 7919 and taking the remainder spreads the sizes, and every fifth body is
    // resized to exactly kMaxFrame.
    Bytes b((i * 7919) % 65536, static_cast<std::uint8_t>(i));
    if (i % 5 == 0) b.resize(kMaxFrame, static_cast<std::uint8_t>(i));
    auto f = frame(b);
    ASSERT_TRUE(f);
    stream.insert(stream.end(), f->begin(), f->end());
    bodies.push_back(std::move(b));
  }
  for (std::size_t piece : {1u, 2u, 1000u, 65537u, 131074u, 1u << 20}) {
    // Zero asks for the smallest buffer. room must still fit the largest frame with its two-byte
    // prefix.
    FrameReader r(0);
    std::vector<Bytes> got;
    for (std::size_t at = 0; at < stream.size();) {
      auto room = r.room();
      ASSERT_GE(room.size(), kMaxFrame + 2);
      // Pieces larger than the room or the rest of the stream are clipped.
      std::size_t n = std::min({piece, room.size(), stream.size() - at});
      std::memcpy(room.data(), stream.data() + at, n);
      r.commit(n);
      at += n;
      while (auto f = r.next()) {
        got.emplace_back(f->begin(), f->end());
        // Overwriting a frame (decrypting it in place) never touches the next one.
        std::fill(f->begin(), f->end(), 0xEE);
      }
    }
    EXPECT_EQ(got, bodies) << "pieces of " << piece;
    EXPECT_EQ(r.pending(), 0u);
  }
}

TEST(FrameReader, FrameRefusesBodiesOverTheLimit) {
  // 65535 bytes fit the two-byte prefix and 65536 do not. For 258 bytes the prefix is 0x01 0x02,
  // high byte first.
  EXPECT_TRUE(frame(Bytes(65535, 0)));
  EXPECT_FALSE(frame(Bytes(65536, 0)));
  auto f = frame(Bytes(258, 1));
  EXPECT_EQ((*f)[0], 0x01);
  EXPECT_EQ((*f)[1], 0x02);
}

}  // namespace
}  // namespace corvinhall::phone

#include <gtest/gtest.h>

#include "phone/frame_reader.h"

namespace corvinhall::phone {
namespace {

TEST(FrameReader, SameStreamCutAtEveryPositionGivesTheSameFrames) {
  const std::vector<Bytes> bodies = {Bytes{}, Bytes{1, 2, 3}, Bytes(300, 7), Bytes{9}, Bytes(70000 % 65536, 5)};
  Bytes stream;
  for (const auto& b : bodies) {
    auto f = frame(b);
    ASSERT_TRUE(f);
    stream.insert(stream.end(), f->begin(), f->end());
  }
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
  EXPECT_TRUE(r.push(Bytes{0x00}).empty());
  EXPECT_TRUE(r.push(Bytes{0x03, 'a', 'b'}).empty());  // a length prefix followed by fewer bytes waits
  auto done = r.push(Bytes{'c', 0x00, 0x00, 0x00});
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(Bytes(done[0].begin(), done[0].end()), (Bytes{'a', 'b', 'c'}));
  EXPECT_TRUE(done[1].empty());
  EXPECT_EQ(r.pending(), 1u);
}

TEST(FrameReader, FrameRefusesBodiesOverTheLimit) {
  EXPECT_TRUE(frame(Bytes(65535, 0)));
  EXPECT_FALSE(frame(Bytes(65536, 0)));
  auto f = frame(Bytes(258, 1));
  EXPECT_EQ((*f)[0], 0x01);
  EXPECT_EQ((*f)[1], 0x02);
}

}  // namespace
}  // namespace corvinhall::phone

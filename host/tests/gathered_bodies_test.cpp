// Large bodies gathered from pieces.

#include "app/gathered_bodies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvinhall {
namespace {

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(GatheredBodies, GathersWholeBodiesInOrderAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::size_t total;
    std::vector<std::string> pieces;  // the first opens the body
    bool opened;
    bool all_added;
    std::optional<std::string> taken;
  };
  const Case cases[] = {
      {"in one piece", 3, {"abc"}, true, true, "abc"},
      {"in three pieces", 7, {"ab", "cde", "fg"}, true, true, "abcdefg"},
      {"an empty piece among them", 4, {"ab", "", "cd"}, true, true, "abcd"},
      {"exactly at the limit", 10, {"01234", "56789"}, true, true, "0123456789"},
      {"over the limit", 11, {"01234"}, false, false, std::nullopt},
      {"a first piece longer than the body", 2, {"abc"}, false, false, std::nullopt},
      {"a piece past the end drops the body", 4, {"ab", "cde"}, true, false, std::nullopt},
      {"taken before it is whole", 5, {"ab", "cd"}, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    GatheredBodies pieces(10);
    ASSERT_EQ(pieces.open("t", c.total, bytes(c.pieces.front())), c.opened) << c.name;
    bool all_added = c.opened;
    for (std::size_t i = 1; i < c.pieces.size(); ++i) all_added = pieces.add("t", bytes(c.pieces[i])) && all_added;
    EXPECT_EQ(all_added, c.all_added) << c.name;
    auto taken = pieces.take("t");
    ASSERT_EQ(taken.has_value(), c.taken.has_value()) << c.name;
    if (taken) EXPECT_EQ(std::string(taken->begin(), taken->end()), *c.taken) << c.name;
    // Taken or dropped, a body is never named again.
    EXPECT_FALSE(pieces.add("t", {})) << c.name;
    EXPECT_FALSE(pieces.take("t")) << c.name;
  }
}

TEST(GatheredBodies, KeepsBodiesApartAndDropsTheOldestBeyondTheBound) {
  GatheredBodies pieces(100);
  for (std::size_t i = 0; i <= GatheredBodies::kMaxOpen; ++i)
    ASSERT_TRUE(pieces.open("t" + std::to_string(i), 2, bytes(std::to_string(i % 10))));
  EXPECT_FALSE(pieces.add("t0", bytes("x")));
  EXPECT_FALSE(pieces.add("t", bytes("x")));    // a token's prefix
  EXPECT_FALSE(pieces.add("t1x", bytes("x")));  // more after a token
  for (std::size_t i = 1; i <= GatheredBodies::kMaxOpen; ++i) {
    std::string token = "t" + std::to_string(i);
    ASSERT_TRUE(pieces.add(token, bytes("x"))) << token;
    auto taken = pieces.take(token);
    ASSERT_TRUE(taken) << token;
    EXPECT_EQ(std::string(taken->begin(), taken->end()), std::to_string(i % 10) + "x") << token;
  }
}

}  // namespace
}  // namespace corvinhall

// Large bodies gathered from pieces.

#include "app/gathered_bodies.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "peak_memory.h"

namespace corvinhall {
namespace {

// Tests a store that gathers a request body from pieces under a token. open claims a declared
// total and takes the first piece, add appends later pieces, and take hands back the joined bytes
// only when exactly the total has arrived; either way the token is then forgotten. Each store has
// a per-body limit, a bound on what open bodies may claim together and, optionally, a clock that
// drives an idle limit. Every call passes a generation read beforehand, so drop_all can refuse
// pieces of requests made before it. The bytes helper turns text into the byte vector those calls
// take.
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
    // A limit of 10 bytes per body and a bound of 100 together, so only the limit decides these
    // cases: a total of 10 opens, 11 does not.
    GatheredBodies pieces(10, 100);
    // Read once before any call; nothing here calls drop_all, so it stays current for the whole
    // case.
    const auto since = pieces.generation();
    ASSERT_EQ(pieces.open("t", c.total, bytes(c.pieces.front()), since), c.opened) << c.name;
    // A body that never opened counts as not all added, whatever its later pieces do.
    bool all_added = c.opened;
    // The add comes before the && so it runs even after an earlier piece failed; written the other
    // way round, one failure would skip the remaining adds.
    for (std::size_t i = 1; i < c.pieces.size(); ++i)
      all_added = pieces.add("t", bytes(c.pieces[i]), since) && all_added;
    EXPECT_EQ(all_added, c.all_added) << c.name;
    // Taking a body short of its total, as in the last case (4 of 5 bytes), answers nothing and
    // still ends the body.
    auto taken = pieces.take("t");
    ASSERT_EQ(taken.has_value(), c.taken.has_value()) << c.name;
    if (taken) EXPECT_EQ(std::string(taken->begin(), taken->end()), *c.taken) << c.name;
    // Taken or dropped, a body is never named again.
    EXPECT_FALSE(pieces.add("t", {}, since)) << c.name;
    EXPECT_FALSE(pieces.take("t")) << c.name;
  }
}

TEST(GatheredBodies, KeepsBodiesApartAndDropsTheOldestBeyondTheBound) {
  // Each body below claims 2 bytes against a bound of 1000 and opens with one digit, so one more
  // byte makes it whole.
  GatheredBodies pieces(100, 1000);
  const auto since = pieces.generation();
  // kMaxOpen + 1 bodies are opened and every open succeeds; room for the last is made by dropping
  // the oldest, t0.
  for (std::size_t i = 0; i <= GatheredBodies::kMaxOpen; ++i)
    ASSERT_TRUE(pieces.open("t" + std::to_string(i), 2, bytes(std::to_string(i % 10)), since));
  // t0, the first opened, is the one dropped once more than kMaxOpen bodies were open.
  EXPECT_FALSE(pieces.add("t0", bytes("x"), since));
  EXPECT_FALSE(pieces.add("t", bytes("x"), since));    // a token's prefix
  EXPECT_FALSE(pieces.add("t1x", bytes("x"), since));  // more after a token
  for (std::size_t i = 1; i <= GatheredBodies::kMaxOpen; ++i) {
    std::string token = "t" + std::to_string(i);
    ASSERT_TRUE(pieces.add(token, bytes("x"), since)) << token;
    auto taken = pieces.take(token);
    ASSERT_TRUE(taken) << token;
    // i % 10 keeps the first piece to one character, so each whole body is that digit plus x; t12,
    // for example, gives "2x".
    EXPECT_EQ(std::string(taken->begin(), taken->end()), std::to_string(i % 10) + "x") << token;
  }
}

TEST(GatheredBodies, OpenBodiesClaimAtMostTheBoundTogether) {
  using std::chrono::seconds;
  // Truncated to whole seconds because Step::wait holds seconds, so waits can be written as the
  // idle limit or one second short of it.
  const auto idle = std::chrono::duration_cast<seconds>(GatheredBodies::kIdleLimit);
  enum class Op { Open, Add, Take, Drop, DropAll, Touch, Wait };
  struct Step {
    Op op;
    std::string token;
    std::size_t total = 0;  // of an open; a piece added is one byte
    bool ok = true;
    seconds wait{0};
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // A bound of 10, bodies of at most 8; each opens with one byte.
  const Case cases[] = {
      {"bodies within the bound", {{Op::Open, "a", 4}, {Op::Open, "b", 6}}},
      {"one past it", {{Op::Open, "a", 4}, {Op::Open, "b", 6}, {Op::Open, "c", 1, false}}},
      {"one alone past what is left", {{Op::Open, "a", 8}, {Op::Open, "b", 3, false}, {Op::Open, "c", 2}}},
      {"freed once taken whole",
       {{Op::Open, "a", 8}, {Op::Open, "b", 8, false}, {Op::Take, "a", 0, false}, {Op::Open, "b", 8}}},
      {"freed once taken whole after its pieces",
       {{Op::Open, "a", 3},
        {Op::Add, "a"},
        {Op::Add, "a"},
        {Op::Open, "b", 8, false},
        {Op::Take, "a"},
        {Op::Open, "b", 8}}},
      {"freed when a piece runs past the end",
       {{Op::Open, "a", 3},
        {Op::Open, "b", 8, false},
        {Op::Add, "a"},
        {Op::Add, "a"},
        {Op::Add, "a", 0, false},
        {Op::Open, "b", 8}}},
      {"freed when dropped", {{Op::Open, "a", 8}, {Op::Drop, "a"}, {Op::Open, "b", 8}}},
      {"freed when all are dropped", {{Op::Open, "a", 5}, {Op::Open, "b", 5}, {Op::DropAll, ""}, {Op::Open, "c", 8}}},
      {"a body over the limit claims nothing", {{Op::Open, "a", 9, false}, {Op::Open, "b", 8}}},
      {"a half body holds its claim a while",
       {{Op::Open, "a", 8}, {Op::Wait, "", 0, true, idle - seconds(1)}, {Op::Open, "b", 5, false}}},
      {"until it is left idle past the limit",
       {{Op::Open, "a", 8}, {Op::Wait, "", 0, true, idle}, {Op::Open, "b", 5}, {Op::Add, "a", 0, false}}},
      {"pieces keep a body however long it takes",
       {{Op::Open, "a", 4},
        {Op::Wait, "", 0, true, idle - seconds(1)},
        {Op::Add, "a"},
        {Op::Wait, "", 0, true, idle - seconds(1)},
        {Op::Add, "a"},
        {Op::Wait, "", 0, true, idle - seconds(1)},
        {Op::Add, "a"},
        {Op::Wait, "", 0, true, idle - seconds(1)},
        {Op::Take, "a"}}},
      {"so does a request on its way to it",
       {{Op::Open, "a", 2},
        {Op::Wait, "", 0, true, idle - seconds(1)},
        {Op::Touch, "a"},
        {Op::Wait, "", 0, true, idle - seconds(1)},
        {Op::Add, "a"},
        {Op::Take, "a"}}},
      {"a whole body left idle is not taken",
       {{Op::Open, "a", 2}, {Op::Add, "a"}, {Op::Wait, "", 0, true, idle}, {Op::Take, "a", 0, false}}},
  };
  for (const auto& c : cases) {
    test::FakeClock clock;
    // Limit 8, bound 10. For example, a of 4 and b of 6 claim exactly 10, so a further c of 1 is
    // refused. A partial body that is taken, one whose piece runs past its end, a dropped one and
    // one left idle for the whole limit each give their claim back.
    GatheredBodies pieces(8, 10, clock.now());
    for (const auto& step : c.steps) {
      // Read afresh at each step, so a DropAll step refuses nothing that comes after it.
      const auto since = pieces.generation();
      switch (step.op) {
        case Op::Open: EXPECT_EQ(pieces.open(step.token, step.total, bytes("x"), since), step.ok) << c.name; break;
        case Op::Add: EXPECT_EQ(pieces.add(step.token, bytes("x"), since), step.ok) << c.name; break;
        case Op::Take: EXPECT_EQ(pieces.take(step.token).has_value(), step.ok) << c.name; break;
        case Op::Drop: pieces.drop(step.token); break;
        case Op::DropAll: pieces.drop_all(); break;
        // Touch marks a body as in use without adding bytes, and restarts its idle time the way a
        // piece does.
        case Op::Touch: pieces.touch(step.token); break;
        // The fake clock moves only here, so idle time is exactly the sum of waits since a body's
        // last open, piece or touch.
        case Op::Wait: clock.advance(step.wait); break;
      }
    }
  }
}

TEST(GatheredBodies, PiecesAreJoinedInOrderWhateverTheirSizes) {
  // Large pieces kept as they came, small ones joined onto the last kept.
  const std::vector<std::size_t> sizes = {3, 1, 0, 2 << 20, 5, 1 << 20, 7, 300000, 300000, 300000, 300000, 1};
  std::size_t total = 0;
  for (auto n : sizes) total += n;
  // Limit and bound both equal the sum of the sizes, so the body sits exactly at its limit.
  GatheredBodies pieces(total, total);
  const auto since = pieces.generation();
  std::string expected;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string piece;
    // Each byte is its offset in the whole body modulo 251, a prime. The pattern therefore never
    // lines up with a power-of-two size, and a piece out of place or joined twice changes the
    // result.
    for (std::size_t k = 0; k < sizes[i]; ++k) piece += static_cast<char>((expected.size() + k) % 251);
    expected += piece;
    bool ok = i == 0 ? pieces.open("t", total, bytes(piece), since) : pieces.add("t", bytes(piece), since);
    ASSERT_TRUE(ok) << i;
  }
  auto whole = pieces.take("t");
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(whole->begin(), whole->end()), expected);
}

TEST(GatheredBodies, DroppingAllRefusesPiecesOfRequestsMadeBefore) {
  GatheredBodies pieces(100, 100);
  // Generation before drop_all.
  const auto before = pieces.generation();
  ASSERT_TRUE(pieces.open("kept", 4, bytes("ab"), before));
  // drop_all ends every open body and moves the generation on, so before is now stale.
  pieces.drop_all();
  EXPECT_FALSE(pieces.add("kept", bytes("cd"), before));
  // A stale generation refuses even a new token, so take then finds nothing under it.
  EXPECT_FALSE(pieces.open("late", 4, bytes("ab"), before));
  EXPECT_FALSE(pieces.take("late"));
  const auto now = pieces.generation();
  ASSERT_TRUE(pieces.open("fresh", 4, bytes("ab"), now));
  ASSERT_TRUE(pieces.add("fresh", bytes("cd"), now));
  EXPECT_TRUE(pieces.take("fresh"));
}

TEST(GatheredBodies, MemoryFollowsTheBytesNotTheClaimedLength) {
  constexpr std::size_t kClaimed = 64u << 20;
  // Eight bodies each claim 64 MiB, all within the bound of eight times that.
  GatheredBodies pieces(kClaimed, 8 * kClaimed);
  // peak_rise reports how far peak resident memory rose while the lambda ran, or nothing where
  // that cannot be measured.
  auto rise = test::peak_rise([&] {
    for (int i = 0; i < 8; ++i)
      ASSERT_TRUE(pieces.open("t" + std::to_string(i), kClaimed, bytes("ab"), pieces.generation()));
  });
  ASSERT_TRUE(rise) << "the peak resident memory cannot be measured here";
  // Reserving each claimed length would raise memory by about 8 × 64 MiB, while the threshold is
  // only 16 million times test::kResidentPerByte.
  EXPECT_LT(*rise, 16u * 1000 * 1000 * test::kResidentPerByte);
  pieces.drop_all();
}

}  // namespace
}  // namespace corvinhall

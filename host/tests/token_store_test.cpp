// Values kept under a token, bounded, taken once.

#include "support/token_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "support/secure.h"

namespace corvinhall {
namespace {

// Shared, so the test still sees a value after the store dropped or wiped it.
using Value = std::shared_ptr<std::string>;

// The store calls this on each value it drops. The tests treat an empty string as the sign that
// the store wiped that value.
void wipe_value(Value& v) { secure_wipe(*v); }

// What each wipe was called on, in order, for the tests that look at what a store dropped.
std::mutex wiped_mu;
// Shared by every store that uses wipe_and_record and guarded by wiped_mu. Each case empties it
// first with take_wiped.
std::vector<std::string> wiped;

// The text is copied into the list before the wipe, so the list keeps what the value held.
void wipe_and_record(Value& v) {
  {
    std::lock_guard<std::mutex> l(wiped_mu);
    wiped.push_back(*v);
  }
  secure_wipe(*v);
}

std::vector<std::string> take_wiped() {
  std::lock_guard<std::mutex> l(wiped_mu);
  // std::exchange hands back the list and leaves it empty in one locked step.
  return std::exchange(wiped, {});
}

Value value_of(std::string text) { return std::make_shared<std::string>(std::move(text)); }

TEST(TokenStore, KeepsAtMostItsCapacityAndGivesEachValueOnce) {
  struct Step {
    bool put;  // else take
    std::string token;
    std::optional<std::string> taken;  // what a take answers
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::set<std::string> dropped;  // wiped before the store ends
  };
  // Each case runs on a store of two values, and a put stores the token's own text. In "a full
  // store drops the oldest", putting c into a store holding a and b drops a, so a later take of a
  // finds nothing.
  const Case cases[] = {
      {"a token is taken once", {{true, "a", {}}, {false, "a", "a"}, {false, "a", {}}}, {}},
      {"an unknown token, a prefix or more after one",
       {{true, "ab", {}}, {false, "", {}}, {false, "a", {}}, {false, "abc", {}}, {false, "x", {}}, {false, "ab", "ab"}},
       {}},
      {"a full store drops the oldest",
       {{true, "a", {}}, {true, "b", {}}, {true, "c", {}}, {false, "a", {}}, {false, "c", "c"}, {false, "b", "b"}},
       {"a"}},
      {"a value put back counts as the newest",
       {{true, "a", {}},
        {true, "b", {}},
        {false, "a", "a"},
        {true, "a", {}},
        {true, "c", {}},
        {false, "b", {}},
        {false, "a", "a"}},
       {"b"}},
      {"taking makes room",
       {{true, "a", {}}, {true, "b", {}}, {false, "a", "a"}, {true, "c", {}}, {false, "b", "b"}},
       {}},
  };
  for (const auto& c : cases) {
    // given holds its own pointer to every value, so the string can still be checked after the
    // store dropped, wiped or handed it out. A second put of the same token replaces the entry,
    // and the earlier value is the taker's.
    std::map<std::string, Value> given;  // the last value put under each token
    std::set<std::string> taken;
    {
      TokenStore<Value> store({.count = 2}, &wipe_value);
      for (const auto& step : c.steps) {
        if (step.put) {
          given[step.token] = std::make_shared<std::string>(step.token);
          // The store's current generation is passed, so these puts are never refused as stale.
          store.put(step.token, given[step.token], store.generation());
          continue;
        }
        auto value = store.take(step.token);
        // ASSERT ends the test here, because the checks below dereference the value.
        ASSERT_EQ(value.has_value(), step.taken.has_value()) << c.name << ": " << step.token;
        if (!value) continue;
        EXPECT_EQ(**value, *step.taken) << c.name;
        taken.insert(step.token);
      }
      // While the store lives, only the values it dropped must be empty. Taken values and values
      // still held keep their text.
      for (const auto& [token, value] : given)
        EXPECT_EQ(value->empty(), c.dropped.count(token) == 1) << c.name << ": " << token;
    }
    // What was never taken is wiped when the store ends; what was taken is the holder's.
    for (const auto& [token, value] : given)
      EXPECT_EQ(value->empty(), taken.count(token) == 0) << c.name << ": " << token;
  }
}

TEST(TokenStore, EachThreadGetsBackWhatItPut) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 500;
  // One value per thread at a time, so none is ever dropped.
  TokenStore<Value> store({.count = kThreads}, &wipe_value);
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, &mismatches, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string token = std::to_string(t) + "-" + std::to_string(i);
        store.put(token, std::make_shared<std::string>(token), store.generation());
        auto value = store.take(token);
        // A miss, the wrong text, or a second take that still finds the value all count as a
        // mismatch. Each thread writes only its own slot, so no lock is needed before the join.
        if (!value || **value != token || store.take(token)) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(TokenStore, DroppingAllWipesEveryValueAndRefusesThoseMeantForBefore) {
  enum class Op { Put, PutStale, Take, DropAll };
  struct Step {
    Op op;
    std::string token;
    bool found = false;  // a take finds the value, a put keeps it
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> wiped;  // in order, before the store ends
  };
  const Case cases[] = {
      {"every value is dropped and wiped",
       {{Op::Put, "a", true}, {Op::Put, "b", true}, {Op::DropAll, ""}, {Op::Take, "a"}, {Op::Take, "b"}},
       {"a", "b"}},
      {"a value taken before is the holder's", {{Op::Put, "a", true}, {Op::Take, "a", true}, {Op::DropAll, ""}}, {}},
      {"a value meant for before the drop is wiped, not kept",
       {{Op::DropAll, ""}, {Op::PutStale, "late", false}, {Op::Take, "late"}},
       {"late"}},
      {"a value of the new generation is kept",
       {{Op::Put, "a", true}, {Op::DropAll, ""}, {Op::Put, "b", true}, {Op::Take, "b", true}},
       {"a"}},
      {"nothing to drop", {{Op::DropAll, ""}, {Op::DropAll, ""}}, {}},
  };
  for (const auto& c : cases) {
    take_wiped();
    TokenStore<Value> store({.count = 4}, &wipe_and_record);
    // before_drop becomes the generation in force just before each DropAll, so a PutStale offers
    // its value for a generation that has already ended.
    std::uint64_t before_drop = store.generation();
    for (const auto& step : c.steps) {
      switch (step.op) {
        case Op::Put:
          EXPECT_EQ(store.put(step.token, value_of(step.token), store.generation()), step.found) << c.name;
          break;
        // A put for an ended generation returns false and the value is wiped at once, as the
        // "late" case expects.
        case Op::PutStale: EXPECT_EQ(store.put(step.token, value_of(step.token), before_drop), step.found); break;
        case Op::Take: EXPECT_EQ(store.take(step.token).has_value(), step.found) << c.name << ": " << step.token; break;
        case Op::DropAll:
          before_drop = store.generation();
          store.drop_all();
          // Even a drop with nothing to drop must move the generation on.
          EXPECT_NE(store.generation(), before_drop) << c.name;
          break;
      }
    }
    // This is checked while the store still lives, so only wipes made by the steps count. The next
    // case's take_wiped throws away what the destructor wipes.
    EXPECT_EQ(take_wiped(), c.wiped) << c.name;
  }
}

TEST(TokenStore, AValueLeftPastTheIdleLimitIsDroppedAndWiped) {
  using std::chrono::seconds;
  enum class Op { Put, Take, Touch, Wait, DropExpired };
  struct Step {
    Op op;
    std::string token;
    seconds wait{0};
    bool found = false;  // a take or a touch finds the value
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> wiped;  // in order, before the store ends
  };
  // An idle limit of 10 s.
  const Case cases[] = {
      {"taken within the limit", {{Op::Put, "a"}, {Op::Wait, "", seconds(9)}, {Op::Take, "a", {}, true}}, {}},
      {"gone at the limit, wiped by the next put",
       {{Op::Put, "a"}, {Op::Wait, "", seconds(10)}, {Op::Take, "a"}, {Op::Put, "b"}, {Op::Take, "b", {}, true}},
       {"a"}},
      {"wiped when asked",
       {{Op::Put, "a"}, {Op::Put, "b"}, {Op::Wait, "", seconds(10)}, {Op::DropExpired, ""}, {Op::Take, "b"}},
       {"a", "b"}},
      {"only the old ones go",
       {{Op::Put, "a"},
        {Op::Wait, "", seconds(6)},
        {Op::Put, "b"},
        {Op::Wait, "", seconds(6)},
        {Op::DropExpired, ""},
        {Op::Take, "a"},
        {Op::Take, "b", {}, true}},
       {"a"}},
      {"a touch counts the limit afresh",
       {{Op::Put, "a"},
        {Op::Wait, "", seconds(9)},
        {Op::Touch, "a", {}, true},
        {Op::Wait, "", seconds(9)},
        {Op::DropExpired, ""},
        {Op::Take, "a", {}, true}},
       {}},
      {"so does putting it back",
       {{Op::Put, "a"},
        {Op::Wait, "", seconds(9)},
        {Op::Take, "a", {}, true},
        {Op::Put, "a"},
        {Op::Wait, "", seconds(9)},
        {Op::Take, "a", {}, true}},
       {}},
      {"an expired value is not touched back to life",
       {{Op::Put, "a"}, {Op::Wait, "", seconds(10)}, {Op::Touch, "a"}, {Op::DropExpired, ""}},
       {"a"}},
  };
  for (const auto& c : cases) {
    take_wiped();
    test::FakeClock clock;
    {
      // The store reads time from the fake clock, so each Wait step moves time forward without
      // sleeping.
      TokenStore<Value> store({.idle = seconds(10)}, &wipe_and_record, clock.now());
      for (const auto& step : c.steps) {
        switch (step.op) {
          case Op::Put: EXPECT_TRUE(store.put(step.token, value_of(step.token), store.generation())) << c.name; break;
          case Op::Take:
            EXPECT_EQ(store.take(step.token).has_value(), step.found) << c.name << ": " << step.token;
            break;
          case Op::Touch: EXPECT_EQ(store.touch(step.token), step.found) << c.name << ": " << step.token; break;
          case Op::Wait: clock.advance(step.wait); break;
          case Op::DropExpired: store.drop_expired(); break;
        }
      }
      EXPECT_EQ(take_wiped(), c.wiped) << c.name;
    }
    // Clears what the store's destructor wiped, so it does not leak into the next case.
    take_wiped();
  }
}

}  // namespace
}  // namespace corvinhall

// Values kept under a token, bounded, taken once.

#include "support/token_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/secure.h"

namespace corvinhall {
namespace {

// Shared, so the test still sees a value after the store dropped or wiped it.
using Value = std::shared_ptr<std::string>;

void wipe_value(Value& v) { secure_wipe(*v); }

std::size_t size_of(const Value& v) { return v->size(); }

// What each wipe was called on, in order, for the tests that look at what a store dropped.
std::mutex wiped_mu;
std::vector<std::string> wiped;

void wipe_and_record(Value& v) {
  {
    std::lock_guard<std::mutex> l(wiped_mu);
    wiped.push_back(*v);
  }
  secure_wipe(*v);
}

std::vector<std::string> take_wiped() {
  std::lock_guard<std::mutex> l(wiped_mu);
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
    std::map<std::string, Value> given;  // the last value put under each token
    std::set<std::string> taken;
    {
      TokenStore<Value> store({.count = 2}, &wipe_value);
      for (const auto& step : c.steps) {
        if (step.put) {
          given[step.token] = std::make_shared<std::string>(step.token);
          store.put(step.token, given[step.token], store.generation());
          continue;
        }
        auto value = store.take(step.token);
        ASSERT_EQ(value.has_value(), step.taken.has_value()) << c.name << ": " << step.token;
        if (!value) continue;
        EXPECT_EQ(**value, *step.taken) << c.name;
        taken.insert(step.token);
      }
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
    std::uint64_t before_drop = store.generation();
    for (const auto& step : c.steps) {
      switch (step.op) {
        case Op::Put:
          EXPECT_EQ(store.put(step.token, value_of(step.token), store.generation()), step.found) << c.name;
          break;
        case Op::PutStale: EXPECT_EQ(store.put(step.token, value_of(step.token), before_drop), step.found); break;
        case Op::Take: EXPECT_EQ(store.take(step.token).has_value(), step.found) << c.name << ": " << step.token; break;
        case Op::DropAll:
          before_drop = store.generation();
          store.drop_all();
          EXPECT_NE(store.generation(), before_drop) << c.name;
          break;
      }
    }
    EXPECT_EQ(take_wiped(), c.wiped) << c.name;
  }
}

TEST(TokenStore, AValueAloneGoesInWhateverItsSize) {
  TokenStore<Value> store({.bytes = 10}, &wipe_value, &size_of);
  ASSERT_TRUE(store.put("big", value_of(std::string(1000, 'x')), store.generation()));
  auto taken = store.take("big");
  ASSERT_TRUE(taken);
  EXPECT_EQ((*taken)->size(), 1000u);
}

TEST(TokenStore, APutPastTheBytesWaitsForRoomAndNoValueIsLost) {
  constexpr int kThreads = 64;
  constexpr std::size_t kValue = 4096;
  constexpr int kRoomFor = 4;
  TokenStore<Value> store({.bytes = kRoomFor * (kValue + TokenStore<Value>::kEntryBytes)}, &wipe_value, &size_of);
  // Counted from a put's return to its take, within the time the value is held: never more than fit.
  std::atomic<int> inside{0}, most_inside{0};
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string token = "t" + std::to_string(t);
      std::string text(kValue, static_cast<char>('A' + t % 26));
      if (!store.put(token, value_of(text), store.generation())) ++faults[t];
      int now = ++inside;
      int seen = most_inside.load();
      while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {}
      --inside;
      auto taken = store.take(token);
      if (!taken || **taken != text || store.take(token)) ++faults[t];
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
  EXPECT_LE(most_inside.load(), kRoomFor);
}

TEST(TokenStore, APutWaitingForRoomGoesInOnceATakeMakesIt) {
  TokenStore<Value> store({.bytes = 100 + TokenStore<Value>::kEntryBytes}, &wipe_value, &size_of);
  ASSERT_TRUE(store.put("first", value_of(std::string(100, 'f')), store.generation()));
  std::atomic<bool> kept{false};
  std::thread waiting([&] { kept = store.put("second", value_of(std::string(100, 's')), store.generation()); });
  ASSERT_TRUE(store.take("first"));
  waiting.join();
  EXPECT_TRUE(kept);
  auto second = store.take("second");
  ASSERT_TRUE(second);
  EXPECT_EQ(**second, std::string(100, 's'));
}

TEST(TokenStore, DroppingAllWakesAPutWaitingForRoomAndWipesItsValue) {
  take_wiped();
  TokenStore<Value> store({.bytes = 100 + TokenStore<Value>::kEntryBytes}, &wipe_and_record, &size_of);
  ASSERT_TRUE(store.put("held", value_of("held" + std::string(96, '.')), store.generation()));
  // Meant for this generation, whether the drop comes before it waits or while it does.
  std::uint64_t since = store.generation();
  std::atomic<bool> kept{true};
  std::thread waiting([&] { kept = store.put("waiting", value_of("waiting" + std::string(93, '.')), since); });
  store.drop_all();
  waiting.join();
  EXPECT_FALSE(kept);
  EXPECT_FALSE(store.take("waiting"));
  auto seen = take_wiped();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"held" + std::string(96, '.'), "waiting" + std::string(93, '.')}));
}

TEST(TokenStore, AThreadThatMayNotWaitGoesInPastTheBytes) {
  TokenStore<Value> store({.bytes = 100 + TokenStore<Value>::kEntryBytes}, &wipe_value, &size_of);
  ASSERT_TRUE(store.put("first", value_of(std::string(100, 'f')), store.generation()));
  ASSERT_TRUE(store.put("second", value_of(std::string(100, 's')), store.generation(), false));
  EXPECT_TRUE(store.take("first"));
  EXPECT_TRUE(store.take("second"));
}

}  // namespace
}  // namespace corvinhall

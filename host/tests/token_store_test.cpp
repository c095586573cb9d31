// Values kept under a token, bounded, taken once.

#include "support/token_store.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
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
      TokenStore<Value> store(2, &wipe_value);
      for (const auto& step : c.steps) {
        if (step.put) {
          given[step.token] = std::make_shared<std::string>(step.token);
          store.put(step.token, given[step.token]);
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
  TokenStore<Value> store(kThreads, &wipe_value);
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, &mismatches, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string token = std::to_string(t) + "-" + std::to_string(i);
        store.put(token, std::make_shared<std::string>(token));
        auto value = store.take(token);
        if (!value || **value != token || store.take(token)) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace corvinhall

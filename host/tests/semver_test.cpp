// Semantic versions: what parses, the precedence order, and the update
// order, which also ranks build metadata.

#include <gtest/gtest.h>

#include "app/updates.h"
#include "core/context.h"

namespace corvinhall {
namespace {

// Parses `text` or records a non-fatal failure naming it, then returns a default SemVer so the
// calling test keeps running and reports every bad case, not just the first.
SemVer v(const char* text) {
  auto parsed = parse_semver(text);
  if (!parsed) ADD_FAILURE() << "does not parse: " << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVer, ParsesValidVersionsAndRefusesOthers) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The largest 64-bit unsigned value parses as a major version and one more is refused, while a
  // 23-digit numeric pre-release identifier is still accepted. A leading zero is refused in the
  // core numbers and in a numeric pre-release identifier such as "01".
  const Case cases[] = {
      {"1.0.0", true},
      {"0.0.0", true},
      {"10.20.30", true},
      {"1.0.0-alpha", true},
      {"1.0.0-alpha.1", true},
      {"1.0.0-0.3.7", true},
      {"1.0.0-x.7.z.92", true},
      {"1.0.0-x-y-z.--", true},
      {"1.0.0-alpha+001", true},
      {"1.0.0+20130313144700", true},
      {"1.0.0-beta+exp.sha.5114f85", true},
      {"1.0.0+21AF26D3----117B344092BD", true},
      {"18446744073709551615.0.0", true},
      {"1.0.0-99999999999999999999999", true},
      {"1", false},
      {"1.0", false},
      {"1.0.0.0", false},
      {"v1.0.0", false},
      {"01.0.0", false},
      {"1.00.0", false},
      {"1.0.00", false},
      {"-1.0.0", false},
      {"+1.0.0", false},
      {"1.0.0-", false},
      {"1.0.0+", false},
      {"1.0.0-alpha..1", false},
      {"1.0.0-alpha.", false},
      {"1.0.0+build..1", false},
      {"1.0.0-01", false},
      {"1.0.0-alpha_beta", false},
      {"1.0.0+build+more", false},
      {"1.0.0 ", false},
      {" 1.0.0", false},
      {"", false},
      {"18446744073709551616.0.0", false},
      {"1.0.0-\xc3\xa9", false},
  };
  // EXPECT rather than ASSERT, so every case is reported in a single run.
  for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.valid) << c.text;
}

TEST(SemVer, KeepsLeadingZerosInBuildMetadata) {
  EXPECT_TRUE(parse_semver("1.0.0+001").has_value());
  EXPECT_TRUE(parse_semver("1.0.0-alpha+0.01").has_value());
}

// Each list is strictly ascending; every pair is checked both ways.
void expect_ascending(const std::vector<const char*>& list, int (*compare)(const SemVer&, const SemVer&)) {
  // Each element must compare equal to itself, and each later element is checked in both
  // directions. A compare that is right only one way round therefore still fails.
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(compare(v(list[i]), v(list[i])), 0) << list[i];
    for (std::size_t j = i + 1; j < list.size(); ++j) {
      EXPECT_LT(compare(v(list[i]), v(list[j])), 0) << list[i] << " < " << list[j];
      EXPECT_GT(compare(v(list[j]), v(list[i])), 0) << list[j] << " > " << list[i];
    }
  }
}

TEST(SemVer, PrecedenceOrdersCoreThenPreRelease) {
  // "beta.2" < "beta.11" and "1.1.0" < "1.10.0" show numbers compared by value, not as text.
  // "alpha" < "alpha.1" shows that a shorter identifier list ranks lower when it is a prefix of
  // the other, and every pre-release sits below "1.0.0".
  expect_ascending({"0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                    "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "1.10.0", "2.0.0", "10.0.0"},
                   &compare_semver);
  // Numeric identifiers are ordered by value even past 64 bits: 20 nines rank below 1 followed by
  // 20 zeros. All numeric identifiers rank below alphanumeric ones. Text is compared byte by byte,
  // so "A" < "a" and "a-b" < "ab", since '-' sorts before 'b'.
  expect_ascending({"1.0.0-1", "1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999", "1.0.0-100000000000000000000",
                    "1.0.0-A", "1.0.0-Z", "1.0.0-a", "1.0.0-a-b", "1.0.0-ab"},
                   &compare_semver);
}

TEST(SemVer, PrecedenceIgnoresBuildMetadata) {
  EXPECT_EQ(compare_semver(v("1.0.0+1"), v("1.0.0+2")), 0);
  EXPECT_EQ(compare_semver(v("1.0.0"), v("1.0.0+5")), 0);
  // Precedence decides before build metadata is even looked at, so a release candidate stays below
  // the release whatever either build says.
  EXPECT_LT(compare_semver(v("1.0.0-rc.1+9"), v("1.0.0+1")), 0);
}

TEST(UpdateOrder, BuildMetadataDecidesAfterPrecedence) {
  // With equal precedence, no build ranks below any build. Equal numeric values then rank by
  // length, so "+1" < "+01" < "+001", and all of these stay below "+2" and "+10".
  expect_ascending({"1.0.0-beta", "1.0.0-beta+1", "1.0.0", "1.0.0+1", "1.0.0+01", "1.0.0+001", "1.0.0+2", "1.0.0+10",
                    "1.0.0+a", "1.0.0+b", "1.0.1"},
                   &updates::compare_for_update);
  // As with pre-releases, more identifiers rank higher on a shared prefix, and a numeric "0" sorts
  // before "a" in the same position.
  expect_ascending({"1.0.0+1", "1.0.0+1.0", "1.0.0+1.0.0", "1.0.0+1.a", "1.0.0+2"}, &updates::compare_for_update);
  // "0" < "00" < "1": the value decides first and the length only breaks ties. After that come
  // byte order for text and '-' before digits.
  expect_ascending({"1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+A", "1.0.0+a", "1.0.0+a-1", "1.0.0+a1"},
                   &updates::compare_for_update);
}

// A release counts as an update only when it ranks strictly above the running version in the
// update order. "1.0.0+5" to "1.0.0+05" is an update because the longer zero form ranks higher.
TEST(UpdateOrder, OnlyAGreaterReleaseIsAnUpdate) {
  struct Case {
    const char* running;
    const char* release;
    bool update;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0", false},     {"1.0.0", "0.9.9", false},      {"1.0.0", "1.0.0-beta", false},
      {"1.0.0", "1.0.1", true},      {"1.0.0", "1.0.1-alpha", true}, {"1.0.0", "1.0.0+5", true},
      {"1.0.0", "2.0.0", true},      {"1.0.0+5", "1.0.0", false},    {"1.0.0+5", "1.0.0+5", false},
      {"1.0.0+5", "1.0.0+05", true}, {"1.0.0-rc.1", "1.0.0", true},  {"1.0.0-rc.1", "1.0.0-rc.1+1", true},
      {"1.2.3", "1.2.10", true},     {"1.10.0", "1.9.0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updates::newer_version_only(v(c.running), v(c.release)), c.update) << c.running << " -> " << c.release;
}

}  // namespace
}  // namespace corvinhall

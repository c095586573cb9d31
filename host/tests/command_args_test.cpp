/*
 * Tests Args, which reads typed arguments out of a CommandCall, and to_reply, which turns a
 * command's Result into a Reply. Cases compare exact error texts, because those texts reach the
 * caller as the command's answer. A missing key reads "command X missing required key K". A wrong
 * type reads "invalid args `K` for command `X`: invalid type: ..., expected ...". Out-of-range
 * numbers say "invalid value" instead.
 */
#include <gtest/gtest.h>

#include "core/command.h"

namespace corvinhall {
namespace {

// Builds a call with a JSON body, an empty third member and the window "main".
CommandCall json_call(const char* name, Json body) { return CommandCall{name, std::move(body), {}, "main"}; }

TEST(Args, TextAndOptionalText) {
  struct Case {
    const char* label;
    Json body;
    bool optional;
    std::string expected;  // value, or the error text
    bool ok;
  };
  // An optional text treats both an absent key and a null value as "no value". Any other
  // non-string is still an error, and a required key refuses null.
  const Case cases[] = {
      {"present", {{"sql", "select 1"}}, false, "select 1", true},
      {"missing", Json::object(), false, "command cmd_name missing required key sql", false},
      {"number",
       {{"sql", 5}},
       false,
       "invalid args `sql` for command `cmd_name`: invalid type: integer `5`, expected a string",
       false},
      {"null required",
       {{"sql", nullptr}},
       false,
       "invalid args `sql` for command `cmd_name`: invalid type: null, expected a string",
       false},
      {"optional absent", Json::object(), true, "", true},
      {"optional null", {{"sql", nullptr}}, true, "", true},
      {"optional bool",
       {{"sql", true}},
       true,
       "invalid args `sql` for command `cmd_name`: invalid type: boolean `true`, expected a string",
       false},
  };
  for (const auto& c : cases) {
    auto call = json_call("cmd_name", c.body);
    Args a(call);
    if (c.optional) {
      auto v = a.optional_text("sql");
      ASSERT_EQ(v.ok(), c.ok) << c.label;
      if (c.ok) EXPECT_FALSE(v->has_value()) << c.label;
      else EXPECT_EQ(v.error(), c.expected) << c.label;
    } else {
      auto v = a.text("sql");
      ASSERT_EQ(v.ok(), c.ok) << c.label;
      // Compares either the value or the error text with the same expected string, chosen by c.ok.
      EXPECT_EQ(c.ok ? *v : v.error(), c.expected) << c.label;
    }
  }
}

TEST(ToReply, AnswersTheValueOrTheErrorAsJson) {
  using Text = std::optional<std::string>;
  using Doc = std::optional<Json>;
  struct Case {
    const char* label;
    Reply reply;
    bool ok;
    Json expected;
  };
  // An ok void result and empty optionals answer null. Errors answer their text with ok false.
  // Present values answer themselves as JSON.
  const Case cases[] = {
      {"nothing to answer", to_reply(Result<void, std::string>()), true, nullptr},
      {"error of a body without value", to_reply(Result<void, std::string>(err(std::string("busy")))), false, "busy"},
      {"error of a body with value", to_reply(Result<std::string, std::string>(err(std::string("bad")))), false, "bad"},
      {"boolean", to_reply(Result<bool, std::string>(true)), true, true},
      {"document", to_reply(Result<Json, std::string>(Json{{"exists", false}})), true, Json{{"exists", false}}},
      {"no text", to_reply(Result<Text, std::string>(Text())), true, nullptr},
      {"a text", to_reply(Result<Text, std::string>(Text("ab"))), true, "ab"},
      {"no document", to_reply(Result<Doc, std::string>(Doc())), true, nullptr},
      {"a document", to_reply(Result<Doc, std::string>(Doc(Json{{"a", 1}}))), true, Json{{"a", 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reply.ok, c.ok) << c.label;
    ASSERT_TRUE(std::holds_alternative<Json>(c.reply.value)) << c.label;
    EXPECT_EQ(std::get<Json>(c.reply.value), c.expected) << c.label;
  }
}

TEST(Args, UnsignedIntegers) {
  struct Case {
    const char* label;
    Json value;
    bool u64_ok, u32_ok;
  };
  // 4294967296 is one past the u32 range, so it fits u64 but not u32. 1.0 is refused by both
  // readers because a float is not an integer even when whole. Numeric strings are refused too.
  const Case cases[] = {
      {"zero", 0, true, true},
      {"u32 max", 4294967295ull, true, true},
      {"u32 max + 1", 4294967296ull, true, false},
      {"u64 max", 18446744073709551615ull, true, false},
      {"negative", -1, false, false},
      {"fraction", 1.5, false, false},
      {"whole float", 1.0, false, false},
      {"string", "10", false, false},
      {"null", nullptr, false, false},
  };
  for (const auto& c : cases) {
    auto call = json_call("import_read", {{"offset", c.value}, {"length", c.value}});
    Args a(call);
    EXPECT_EQ(a.u64("offset").ok(), c.u64_ok) << c.label;
    EXPECT_EQ(a.u32("length").ok(), c.u32_ok) << c.label;
  }
  // A negative integer is reported as "invalid value" against u64, not as "invalid type".
  auto call = json_call("import_read", {{"offset", -1}});
  EXPECT_EQ(Args(call).u64("offset").error(),
            "invalid args `offset` for command `import_read`: invalid value: integer `-1`, expected u64");
}

TEST(Args, BytesBodyWhereJsonIsExpectedAndTheReverse) {
  // A bytes body cannot serve a keyed read, which names the bytes payload in its error, but
  // raw_body hands back all 3 bytes.
  CommandCall bytes{"db_all", Bytes{1, 2, 3}, {}, "main"};
  EXPECT_EQ(Args(bytes).text("sql").error(),
            "command db_all expected a value for key sql but the IPC call used a bytes payload");
  auto raw = Args(bytes).raw_body();
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 3u);

  auto json = json_call("link_send", Json::object());
  // The reverse case: a JSON body given to raw_body is refused with "Expected raw bytes.".
  EXPECT_EQ(Args(json).raw_body().error(), "Expected raw bytes.");
}

TEST(Args, ArraysAndChannels) {
  // "onEvent" is an object, so array() refuses it while channel() reads its "id". A plain word
  // such as "x" is not a channel.
  auto call = json_call("db_all", {{"params", Json::array({1, "a"})}, {"onEvent", {{"id", 7}}}, {"bad", "x"}});
  Args a(call);
  EXPECT_EQ(a.array("params")->get().size(), 2u);
  EXPECT_FALSE(a.array("onEvent"));
  EXPECT_EQ(*a.channel("onEvent"), 7u);
  EXPECT_FALSE(a.channel("bad"));
  auto str = json_call("link_listen", {{"onEvent", "__CHANNEL__:12"}});
  EXPECT_EQ(*Args(str).channel("onEvent"), 12u);
  auto trailing = json_call("link_listen", {{"onEvent", "__CHANNEL__:12x"}});
  EXPECT_FALSE(Args(trailing).channel("onEvent"));
}

TEST(Args, ChannelReferencesArePlainDecimalDigits) {
  struct Case {
    const char* label;
    Json value;
    std::optional<std::uint64_t> id;  // nothing: refused with the channel-reference error
  };
  // After the exact, case-sensitive "__CHANNEL__:" prefix, only plain decimal digits are accepted,
  // and leading zeros are allowed ("007" gives 7). A value above u64 max is refused rather than
  // wrapped. Signs, blanks, empty ids, hexadecimal, exponents and fractions are all refused. The
  // object form needs a non-negative integer "id".
  const Case cases[] = {
      {"text", "__CHANNEL__:12", 12},
      {"text zero", "__CHANNEL__:0", 0},
      {"text leading zeros", "__CHANNEL__:007", 7},
      {"text u64 max", "__CHANNEL__:18446744073709551615", 18446744073709551615ull},
      {"text u64 max + 1", "__CHANNEL__:18446744073709551616", std::nullopt},
      {"text far past u64", "__CHANNEL__:99999999999999999999999999", std::nullopt},
      {"text minus", "__CHANNEL__:-1", std::nullopt},
      {"text minus zero", "__CHANNEL__:-0", std::nullopt},
      {"text plus", "__CHANNEL__:+1", std::nullopt},
      {"text leading blank", "__CHANNEL__: 1", std::nullopt},
      {"text leading tab", "__CHANNEL__:\t1", std::nullopt},
      {"text trailing blank", "__CHANNEL__:1 ", std::nullopt},
      {"text trailing letter", "__CHANNEL__:12x", std::nullopt},
      {"text empty id", "__CHANNEL__:", std::nullopt},
      {"text hexadecimal", "__CHANNEL__:0x10", std::nullopt},
      {"text exponent", "__CHANNEL__:1e3", std::nullopt},
      {"text fraction", "__CHANNEL__:1.5", std::nullopt},
      {"text without prefix", "12", std::nullopt},
      {"text prefix in other case", "__channel__:12", std::nullopt},
      {"object", {{"id", 7}}, 7},
      {"object negative", {{"id", -1}}, std::nullopt},
      {"object fraction", {{"id", 1.5}}, std::nullopt},
      {"object text id", {{"id", "7"}}, std::nullopt},
      {"object without id", {{"ident", 7}}, std::nullopt},
      {"number", 9, 9},
      {"negative number", -9, std::nullopt},
      {"null", nullptr, std::nullopt},
      {"array", Json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto call = json_call("link_listen", {{"onEvent", c.value}});
    auto got = Args(call).channel("onEvent");
    ASSERT_EQ(got.ok(), c.id.has_value()) << c.label;
    if (c.id) EXPECT_EQ(*got, *c.id) << c.label;
    else EXPECT_EQ(got.error().rfind("invalid args `onEvent` for command `link_listen`: ", 0), 0u) << c.label;
  }
}

// An empty window name counts as no window at all.
TEST(Args, WindowIsRequiredWhereTheCommandNeedsOne) {
  CommandCall no_window{"print_page", Json::object(), {}, ""};
  EXPECT_EQ(Args(no_window).window().error(), "current webview is not a WebviewWindow");
  CommandCall main{"print_page", Json::object(), {}, "main"};
  EXPECT_EQ(*Args(main).window(), "main");
}

// A body that is not an object gives the missing-key error, not a type error.
TEST(Args, ANonObjectBodyReadsAsMissingKeys) {
  auto call = json_call("db_all", Json::array({1}));
  EXPECT_EQ(Args(call).text("sql").error(), "command db_all missing required key sql");
}

}  // namespace
}  // namespace corvinhall

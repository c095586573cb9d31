// Reading request bodies from a stream as the engine hands them over.

#include "shell/gtk/request_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/gtk/glib_ref.h"

namespace corvinhall::gtkshell {
namespace {

std::optional<Bytes> read_text(const std::string& text, std::size_t expected, std::size_t limit) {
  BytesRef bytes(g_bytes_new(text.data(), text.size()));
  ObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  return read_stream(stream.get(), expected, limit);
}

TEST(RequestStream, ReadsWholeBodiesUpToTheLimitWhateverLengthWasAnnounced) {
  const std::string big(300 * 1024, 'b');  // several growths without an announced length
  struct Case {
    const char* name;
    std::string body;
    std::size_t expected;
    std::size_t limit;
    bool whole;  // false: refused as too large
  };
  const Case cases[] = {
      {"empty", "", 0, 100, true},
      {"announced exactly", "0123456789", 10, 100, true},
      {"announced too short", "0123456789", 3, 100, true},
      {"announced too long", "0123456789", 50, 100, true},
      {"not announced", big, 0, big.size(), true},
      {"exactly at the limit", "0123456789", 10, 10, true},
      {"one byte over the limit", "0123456789", 10, 9, false},
      {"over the limit, announced short", big, 10, big.size() - 1, false},
      {"announced over the limit", "0123456789", 1000, 5, false},
  };
  for (const auto& c : cases) {
    auto got = read_text(c.body, c.expected, c.limit);
    ASSERT_EQ(got.has_value(), c.whole) << c.name;
    if (got) EXPECT_EQ(std::string(got->begin(), got->end()), c.body) << c.name;
  }
}

TEST(RequestStream, TakesOnlyPlainDecimalLengths) {
  struct Case {
    const char* value;
    std::size_t length;
  };
  const Case cases[] = {{"0", 0},
                        {"123", 123},
                        {"-1", 0},
                        {"+1", 0},
                        {" 1", 0},
                        {"1 ", 0},
                        {"0x10", 0},
                        {"", 0},
                        {"999999999999", 999999999999},
                        {"9999999999999", 9999999999999},
                        {"18446744073709551616", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(announced_length({{kLengthHeader, c.value}}), c.length) << '"' << c.value << '"';
  EXPECT_EQ(announced_length({}), 0u);
}

}  // namespace
}  // namespace corvinhall::gtkshell

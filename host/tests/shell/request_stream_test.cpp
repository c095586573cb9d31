// Reading request bodies from a stream as the engine hands them over.

#include "shell/gtk/request_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "peak_memory.h"
#include "shell/gtk/glib_ref.h"

namespace corvinhall::gtkshell {
namespace {

// The text is wrapped in GBytes and then in a memory input stream, and read_stream gets the
// announced length and the limit. Both refs release their objects when the function returns.
std::optional<Bytes> read_text(const std::string& text, std::size_t expected, std::size_t limit) {
  BytesRef bytes(g_bytes_new(text.data(), text.size()));
  ObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  return read_stream(stream.get(), expected, limit);
}

// The announced length bounds the read in neither direction: a body announced too short or too
// long is still read whole. Only the limit can refuse a body, and a body of exactly the limit is
// accepted.
TEST(RequestStream, ReadsWholeBodiesUpToTheLimitWhateverLengthWasAnnounced) {
  // 300 KiB with no announced length, so the buffer has to grow several times.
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
    // ASSERT, so a case that wrongly succeeds or fails stops before its body is compared.
    ASSERT_EQ(got.has_value(), c.whole) << c.name;
    if (got) EXPECT_EQ(std::string(got->begin(), got->end()), c.body) << c.name;
  }
}

TEST(RequestStream, MemoryFollowsTheBytesNotTheAnnouncedLength) {
  // Eight readers on separate threads each announce 512 MiB for a 2-byte body. Reserving the
  // announced size would push the peak resident memory far past the bound checked below.
  constexpr std::size_t kAnnounced = 512u << 20;
  std::vector<std::optional<Bytes>> got(8);
  auto rise = test::peak_rise([&] {
    std::vector<std::thread> readers;
    for (auto& body : got) readers.emplace_back([&body] { body = read_text("ab", kAnnounced, kAnnounced); });
    for (auto& reader : readers) reader.join();
  });
  // peak_rise gives nothing where the peak cannot be measured, and this assert fails in that case
  // rather than passing vacuously.
  ASSERT_TRUE(rise) << "the peak resident memory cannot be measured here";
  EXPECT_LT(*rise, 16u * 1000 * 1000 * test::kResidentPerByte);
  for (const auto& body : got) {
    ASSERT_TRUE(body);
    EXPECT_EQ(std::string(body->begin(), body->end()), "ab");
    // The command that takes it holds no room beyond its bytes.
    EXPECT_LT(body->capacity(), 1024u);
  }
}

TEST(RequestStream, TakesOnlyPlainDecimalLengths) {
  struct Case {
    const char* value;
    std::size_t length;
  };
  // A sign, surrounding whitespace, a hex prefix, or an empty value each yield 0, as does one past
  // the 64-bit maximum. Lengths of 12 and 13 digits are taken as they are.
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
  // With no length header at all, the announced length is 0.
  EXPECT_EQ(announced_length({}), 0u);
}

}  // namespace
}  // namespace corvinhall::gtkshell

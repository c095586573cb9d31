// Request bodies and argument readers. The body reader must accept exactly
// what the JSON library's own parser accepts (within the nesting bound) and
// build the same value; the argument readers must answer, never crash; only
// an object reaches a command; a channel reference is read exactly as its
// digits say.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "core/command.h"
#include "core/request_body.h"
#include "fuzz_check.h"

using namespace corvinhall;

namespace {

std::size_t depth_of(const std::uint8_t* data, std::size_t size) {
  // Brackets outside strings; an upper bound is enough to skip deep inputs.
  std::size_t depth = 0, worst = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      worst = std::max(worst, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return worst;
}

// The id a channel reference names, worked out apart from the reader: a
// non-negative integer, {"id": n}, or the prefix and decimal digits that fit
// 64 bits. Nothing for anything else.
std::optional<std::uint64_t> named_channel(const Json& v) {
  const Json& n = v.is_object() && v.contains("id") ? v["id"] : v;
  if (n.is_number_unsigned()) return n.get<std::uint64_t>();
  if (n.is_number_integer()) return n.get<std::int64_t>() >= 0 ? std::optional(n.get<std::uint64_t>()) : std::nullopt;
  if (!v.is_string()) return std::nullopt;
  static const std::string kPrefix = "__CHANNEL__:";
  static const std::string kMax = "18446744073709551615";
  const auto& s = v.get_ref<const std::string&>();
  if (s.rfind(kPrefix, 0) != 0 || s.size() == kPrefix.size()) return std::nullopt;
  std::string digits = s.substr(kPrefix.size());
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  if (digits.size() > kMax.size() || (digits.size() == kMax.size() && digits > kMax)) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : digits) id = id * 10 + static_cast<std::uint64_t>(c - '0');
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView body(data, size);
  auto ours = parse_request_json(body);
  // The library's parser stops at a NUL byte; ours refuses a body holding one.
  if (std::memchr(data, 0, size) != nullptr) FUZZ_CHECK(!ours);
  else if (depth_of(data, size) <= kMaxRequestDepth) {
    Json theirs = Json::parse(data, data + size, nullptr, false);
    FUZZ_CHECK(ours.has_value() == !theirs.is_discarded());
    if (ours) FUZZ_CHECK(*ours == theirs);
  }
  if (!ours) return 0;
  const bool object = ours->is_object();
  CommandCall call{"db_all", std::move(*ours), {}, "main"};
  FUZZ_CHECK(body_shape_error(call).has_value() == !object);
  Args args(call);
  for (const char* key : {"sql", "params", "offset", "length", "cause", "onEvent", "id"}) {
    (void)args.text(key);
    (void)args.optional_text(key);
    (void)args.array(key);
    (void)args.u64(key);
    (void)args.u32(key);
    auto channel = args.channel(key);
    const Json& body = std::get<Json>(call.body);
    auto expected = object && body.contains(key) ? named_channel(body[key]) : std::nullopt;
    FUZZ_CHECK(channel.ok() == expected.has_value());
    if (channel) FUZZ_CHECK(*channel == *expected);
  }
  return 0;
}

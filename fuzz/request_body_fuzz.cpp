// Request bodies and argument readers. The body reader must accept exactly
// what the JSON library's own parser accepts (within the nesting bound) and
// build the same value; the argument readers must answer, never crash.
#include <cstdint>
#include <cstring>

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
  CommandCall call{"db_all", std::move(*ours), {}, "main"};
  Args args(call);
  for (const char* key : {"sql", "params", "offset", "length", "cause", "onEvent", "id"}) {
    (void)args.text(key);
    (void)args.optional_text(key);
    (void)args.array(key);
    (void)args.u64(key);
    (void)args.u32(key);
    (void)args.channel(key);
  }
  return 0;
}

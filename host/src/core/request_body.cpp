#include "core/request_body.h"

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/secure.h"
#include "support/utf8_check.h"

namespace corvinhall {
namespace {

// A body with every string token replaced by "<index>", and the decoded
// strings in wiped buffers. The JSON reader then sees no text of the page's:
// its own buffers are released without being zeroed.
struct SplitBody {
  std::string skeleton;
  std::vector<SecureString> strings;
};

bool hex_digit(std::uint8_t c, std::uint32_t& out) {
  if (c >= '0' && c <= '9') out = out * 16 + (c - '0');
  else if (c >= 'a' && c <= 'f') out = out * 16 + (c - 'a' + 10);
  else if (c >= 'A' && c <= 'F') out = out * 16 + (c - 'A' + 10);
  else return false;
  return true;
}

// Reads "\uXXXX" at `i` (the backslash), ending before `end`.
bool read_u_escape(ByteView b, std::size_t i, std::size_t end, std::uint32_t& cp) {
  if (i + 6 > end || b[i] != '\\' || b[i + 1] != 'u') return false;
  cp = 0;
  for (std::size_t k = 2; k < 6; ++k)
    if (!hex_digit(b[i + k], cp)) return false;
  return true;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes the string token whose opening quote is at `i`; answers the index
// after its closing quote, or 0 when it is not a valid JSON string.
std::size_t decode_string(ByteView b, std::size_t i, SecureString& out) {
  std::size_t end = i + 1;
  while (end < b.size() && b[end] != '"') end += b[end] == '\\' ? 2 : 1;
  if (end >= b.size()) return 0;
  std::string_view token(reinterpret_cast<const char*>(b.data()), end);
  std::string& s = out.str();
  s.reserve(end - i);  // decoding never lengthens the text: no reallocation leaves a copy behind
  for (std::size_t k = i + 1; k < end;) {
    std::uint8_t c = b[k];
    if (c < 0x20) return 0;
    if (c >= 0x80) {
      std::ptrdiff_t length = utf8_sequence_at(token, k);
      if (length < 0) return 0;
      s.append(token.substr(k, static_cast<std::size_t>(length)));
      k += static_cast<std::size_t>(length);
      continue;
    }
    if (c != '\\') {
      s.push_back(static_cast<char>(c));
      ++k;
      continue;
    }
    switch (b[k + 1]) {
      case '"': s.push_back('"'); break;
      case '\\': s.push_back('\\'); break;
      case '/': s.push_back('/'); break;
      case 'b': s.push_back('\b'); break;
      case 'f': s.push_back('\f'); break;
      case 'n': s.push_back('\n'); break;
      case 'r': s.push_back('\r'); break;
      case 't': s.push_back('\t'); break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!read_u_escape(b, k, end, cp)) return 0;
        k += 6;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return 0;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (!read_u_escape(b, k, end, low) || low < 0xDC00 || low > 0xDFFF) return 0;
          k += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(s, cp);
        continue;
      }
      default: return 0;
    }
    k += 2;
  }
  return end + 1;
}

std::optional<SplitBody> split_strings(ByteView b) {
  SplitBody out;
  out.skeleton.reserve(b.size());
  for (std::size_t i = 0; i < b.size();) {
    // The JSON reader would take a NUL byte for the end of the text and
    // ignore what follows; it is no part of JSON.
    if (b[i] == 0) return std::nullopt;
    if (b[i] != '"') {
      out.skeleton.push_back(static_cast<char>(b[i]));
      ++i;
      continue;
    }
    SecureString text;
    std::size_t next = decode_string(b, i, text);
    if (next == 0) return std::nullopt;
    out.skeleton += '"';
    out.skeleton += std::to_string(out.strings.size());
    out.skeleton += '"';
    out.strings.push_back(std::move(text));
    i = next;
  }
  return out;
}

// Builds a Json from the reader's events without recursion and with the
// nesting bounded; string tokens come back from the split body. An object's
// members are gathered first and placed into room made for all of them: a
// growing object copies its values, leaving copies unwiped.
class JsonBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit JsonBuilder(std::vector<SecureString>& strings) : strings_(strings) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override {
    SecureString* text = lookup(v);
    return text != nullptr && put(Json(std::move(text->str())));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (frames_.size() >= kMaxRequestDepth) return false;
    frames_.push_back(Frame{true, Json(), {}, {}});
    return true;
  }
  bool key(string_t& v) override {
    SecureString* text = lookup(v);
    if (text == nullptr || frames_.empty()) return false;
    frames_.back().key = std::move(text->str());
    return true;
  }
  bool end_object() override {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    return put(build_object(std::move(f.members)));
  }
  bool start_array(std::size_t) override {
    if (frames_.size() >= kMaxRequestDepth) return false;
    frames_.push_back(Frame{false, Json::array(), {}, {}});
    return true;
  }
  bool end_array() override {
    Json array = std::move(frames_.back().array);
    frames_.pop_back();
    return put(std::move(array));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  Json take() { return std::move(root_); }

 private:
  using Member = std::pair<std::string, Json>;
  struct Frame {
    bool object;
    Json array;
    std::vector<Member> members;
    std::string key;
  };

  // A repeated key keeps its first place and takes the last value. The
  // object's own insert searches its members one by one, so the repeats are
  // found through a hash index and the members appended directly.
  static Json build_object(std::vector<Member> members) {
    std::vector<std::size_t> keep;
    keep.reserve(members.size());
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      auto [at, fresh] = first.try_emplace(members[i].first, i);
      if (fresh) keep.push_back(i);
      else members[at->second].second = std::move(members[i].second);
    }
    Json object = Json::object();
    auto& slots = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    slots.reserve(keep.size());
    for (std::size_t i : keep) slots.emplace_back(std::move(members[i].first), std::move(members[i].second));
    return object;
  }

  SecureString* lookup(const std::string& placeholder) {
    if (placeholder.empty() || placeholder.size() > 19) return nullptr;
    std::size_t index = 0;
    for (char c : placeholder) {
      if (c < '0' || c > '9') return nullptr;
      index = index * 10 + static_cast<std::size_t>(c - '0');
    }
    return index < strings_.size() ? &strings_[index] : nullptr;
  }
  bool put(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
    } else if (Frame& top = frames_.back(); top.object) {
      top.members.emplace_back(std::move(top.key), std::move(v));
      top.key.clear();
    } else {
      top.array.push_back(std::move(v));
    }
    return true;
  }

  std::vector<SecureString>& strings_;
  Json root_;
  std::vector<Frame> frames_;
};

}  // namespace

std::optional<Json> parse_request_json(ByteView body) {
  auto split = split_strings(body);
  if (!split) return std::nullopt;
  JsonBuilder builder(split->strings);
  bool ok = false;
  try {
    ok = Json::sax_parse(split->skeleton, &builder);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return builder.take();
}

}  // namespace corvinhall

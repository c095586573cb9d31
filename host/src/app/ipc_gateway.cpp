#include "app/ipc_gateway.h"

#include <openssl/rand.h>

#include <iostream>

#include "support/digest.h"
#include "support/secure.h"

namespace corvinhall {
namespace {

IpcResponse json_response(int status, const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return IpcResponse{status, "application/json", Bytes(text.begin(), text.end())};
}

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

// Length of the well-formed UTF-8 sequence at `i` that ends before `end` (RFC 3629), or 0.
std::size_t utf8_length(ByteView b, std::size_t i, std::size_t end) {
  auto in = [&](std::size_t k, std::uint8_t lo, std::uint8_t hi) { return i + k < end && b[i + k] >= lo && b[i + k] <= hi; };
  std::uint8_t c = b[i];
  if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

// Decodes the string token whose opening quote is at `i`; answers the index
// after its closing quote, or 0 when it is not a valid JSON string.
std::size_t decode_string(ByteView b, std::size_t i, SecureString& out) {
  std::size_t end = i + 1;
  while (end < b.size() && b[end] != '"') end += b[end] == '\\' ? 2 : 1;
  if (end >= b.size()) return 0;
  std::string& s = out.str();
  s.reserve(end - i);  // decoding never lengthens the text: no reallocation leaves a copy behind
  for (std::size_t k = i + 1; k < end;) {
    std::uint8_t c = b[k];
    if (c < 0x20) return 0;
    if (c >= 0x80) {
      std::size_t n = utf8_length(b, k, end);
      if (n == 0) return 0;
      s.append(reinterpret_cast<const char*>(&b[k]), n);
      k += n;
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
    if (b[i] != '"') {
      out.skeleton.push_back(static_cast<char>(b[i]));
      ++i;
      continue;
    }
    SecureString text;
    std::size_t next = decode_string(b, i, text);
    if (next == 0) return std::nullopt;
    out.skeleton += '"' + std::to_string(out.strings.size()) + '"';
    out.strings.push_back(std::move(text));
    i = next;
  }
  return out;
}

// Builds a Json from the reader's events without recursion, so deep nesting
// cannot exhaust the stack; string tokens come back from the split body. An
// object's members are gathered first and placed into room made for all of
// them: a growing object copies its values, leaving copies unwiped.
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
    Json object = Json::object();
    object.get_ref<Json::object_t&>().reserve(f.members.size());
    for (auto& [k, v] : f.members) object[k] = std::move(v);  // a repeated key keeps its last value
    return put(std::move(object));
  }
  bool start_array(std::size_t) override {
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
  struct Frame {
    bool object;
    Json array;
    std::vector<std::pair<std::string, Json>> members;
    std::string key;
  };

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

std::string make_run_key() {
  std::uint8_t raw[32];
  if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no system randomness");
  return hex_lower(ByteView(raw, sizeof raw));
}

IpcResponse reply_to_response(Reply&& reply) {
  // An answer written as text is sent as it is, without a copy.
  if (JsonText* t = std::get_if<JsonText>(&reply.value))
    return IpcResponse{reply.ok ? 200 : 400, "application/json", std::move(t->text)};
  return reply_to_response(static_cast<const Reply&>(reply));
}

IpcResponse reply_to_response(const Reply& reply) {
  if (const Bytes* b = std::get_if<Bytes>(&reply.value))
    return IpcResponse{reply.ok ? 200 : 400, "application/octet-stream", *b};
  if (const JsonText* t = std::get_if<JsonText>(&reply.value))
    return IpcResponse{reply.ok ? 200 : 400, "application/json", t->text};
  return json_response(reply.ok ? 200 : 400, std::get<Json>(reply.value));
}

void IpcGateway::handle(IpcRequest request, std::function<void(IpcResponse)> done) {
  auto key = request.headers.find(std::string(kIpcKeyHeader));
  if (key == request.headers.end() || !equal_constant_time(as_bytes(key->second), as_bytes(run_key_))) {
    std::cerr << "corvinhall: dropped an IPC request without the right key\n";
    done(json_response(403, Json("invalid key")));
    return;
  }
  if (request.path.rfind(kIpcPathPrefix, 0) != 0) {
    done(json_response(404, Json("not found")));
    return;
  }
  std::string name = request.path.substr(kIpcPathPrefix.size());
  if (!access_.allows(name, request.window, request.origin)) {
    done(json_response(403, Json("Command " + name + " not allowed by ACL")));
    return;
  }

  CommandCall call;
  call.name = name;
  call.window = request.window;
  auto type = request.headers.find("content-type");
  bool raw = type != request.headers.end() && type->second.rfind("application/octet-stream", 0) == 0;
  if (raw) {
    call.body = std::move(request.body);
  } else if (request.body.empty()) {
    call.body = Json::object();
  } else {
    auto parsed = parse_request_json(request.body);
    // Arguments can carry a secret (a copied password); the parsed value is all that is needed.
    secure_wipe(request.body);
    if (!parsed) {
      done(json_response(400, Json("invalid JSON body for command " + name)));
      return;
    }
    call.body = std::move(*parsed);
  }
  call.headers = std::move(request.headers);

  // The shell's own commands never reach the dispatcher.
  if (name == "version") {
    done(json_response(200, Json(std::string(config::kVersion))));
    return;
  }
  if (name == "listen") {
    done(json_response(200, Json(next_listener_++)));
    return;
  }
  if (name == "unlisten") {
    done(json_response(200, Json(nullptr)));
    return;
  }

  bool handled = dispatcher_.invoke(std::move(call), [done](Reply reply) { done(reply_to_response(std::move(reply))); });
  if (!handled) done(json_response(404, Json("Command " + name + " not found")));
}

}  // namespace corvinhall

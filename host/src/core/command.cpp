/*
 * Reads typed arguments out of a command call's JSON body and words the errors the page sees when
 * a key is missing or has the wrong type. Each typed reader goes through lookup, which tells a
 * bytes payload from a JSON one and an absent key from a present one. The reader then checks the
 * JSON type and builds its error through invalid and describe_json, so each message names the
 * command, the key and the offending value in the same way. The dispatcher checks body_shape_error
 * before a body runs, because Args itself reads a non-object body as every key absent.
 */
#include "core/command.h"

#include "support/text.h"

namespace corvinhall {

// Strings go through dump, so they come out quoted and escaped: hi reads as string "hi". Arrays
// and objects are only named, never written out, so an error stays short however large the value.
std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + v.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// A bytes body has no JSON shape and passes. A JSON array body [1] gives "invalid type: sequence,
// expected a map".
std::optional<std::string> body_shape_error(const CommandCall& call) {
  const Json* body = std::get_if<Json>(&call.body);
  if (body == nullptr || body->is_object()) return std::nullopt;
  return "invalid args for command `" + call.name + "`: invalid type: " + describe_json(*body) + ", expected a map";
}

std::string Args::invalid(std::string_view key, const std::string& why) const {
  return "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + why;
}

// Answers a pointer into the call's body, which lives as long as the call. A missing optional key
// gives a null pointer that callers must test before dereferencing.
Result<const Json*, std::string> Args::lookup(std::string_view key, bool required) const {
  const Json* body = std::get_if<Json>(&call_.body);
  if (body == nullptr)
    return err("command " + call_.name + " expected a value for key " + std::string(key) +
               " but the IPC call used a bytes payload");
  if (body->is_object()) {
    auto it = body->find(std::string(key));
    if (it != body->end()) return &*it;
  }
  if (required) return err("command " + call_.name + " missing required key " + std::string(key));
  return static_cast<const Json*>(nullptr);
}

Result<std::string, std::string> Args::text(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return err(std::move(v.error()));
  if (!(*v)->is_string()) return err(invalid(key, "invalid type: " + describe_json(**v) + ", expected a string"));
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>, std::string> Args::optional_text(std::string_view key) const {
  auto v = lookup(key, false);
  if (!v) return err(std::move(v.error()));
  // An absent key and an explicit JSON null both read as nothing; only another type is an error.
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string()) return err(invalid(key, "invalid type: " + describe_json(**v) + ", expected a string"));
  return std::optional<std::string>((*v)->get<std::string>());
}

Result<std::reference_wrapper<const Json>, std::string> Args::array(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return err(std::move(v.error()));
  if (!(*v)->is_array()) return err(invalid(key, "invalid type: " + describe_json(**v) + ", expected a sequence"));
  return std::cref(**v);
}

Result<std::uint64_t, std::string> Args::u64(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return err(std::move(v.error()));
  const Json& j = **v;
  // A non-negative signed integer is cast, so 5 stored as signed gives 5. -1 gives "invalid value:
  // integer `-1`, expected u64", and a float such as 5.0 gives the type error.
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  if (j.is_number_integer()) {
    auto n = j.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return err(invalid(key, "invalid value: integer `" + j.dump() + "`, expected u64"));
  }
  return err(invalid(key, "invalid type: " + describe_json(j) + ", expected u64"));
}

Result<std::uint32_t, std::string> Args::u32(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return err(std::move(v.error()));
  const Json& j = **v;
  if (j.is_number_integer() || j.is_number_unsigned()) {
    // The sign is tested first because get<uint64_t> of a negative value would wrap to a huge
    // number. 4294967296 fails the bound and gives "invalid value".
    bool neg = j.is_number_integer() && !j.is_number_unsigned() && j.get<std::int64_t>() < 0;
    if (!neg && j.get<std::uint64_t>() <= 0xffffffffull) return static_cast<std::uint32_t>(j.get<std::uint64_t>());
    return err(invalid(key, "invalid value: integer `" + j.dump() + "`, expected u32"));
  }
  return err(invalid(key, "invalid type: " + describe_json(j) + ", expected u32"));
}

Result<std::uint64_t, std::string> Args::channel(std::string_view key) const {
  auto v = lookup(key, true);
  if (!v) return err(std::move(v.error()));
  const Json& j = **v;
  const Json* id = &j;
  // An object needs an "id" member; a missing one, or an id that is not a non-negative integer,
  // ends in an error.
  if (j.is_object()) {
    auto it = j.find("id");
    if (it == j.end()) return err(invalid(key, "expected a channel reference"));
    id = &*it;
  } else if (j.is_string()) {
    // The bridge may serialise a channel as "__CHANNEL__:<id>".
    const std::string& s = j.get_ref<const std::string&>();
    static constexpr std::string_view kPrefix = "__CHANNEL__:";
    // rfind at position 0 matches the prefix only at the start: "__CHANNEL__:7" answers 7. A
    // suffix that plain_decimal rejects falls through to the type error.
    if (s.rfind(kPrefix, 0) == 0) {
      if (auto n = plain_decimal(std::string_view(s).substr(kPrefix.size()))) return *n;
    }
    return err(invalid(key, "invalid type: " + describe_json(j) + ", expected a channel reference"));
  }
  if (id->is_number_unsigned() || (id->is_number_integer() && id->get<std::int64_t>() >= 0))
    return id->get<std::uint64_t>();
  return err(invalid(key, "invalid type: " + describe_json(*id) + ", expected a channel reference"));
}

Result<ByteView, std::string> Args::raw_body() const {
  const Bytes* b = std::get_if<Bytes>(&call_.body);
  // A JSON body is refused here, so a raw-body command cannot be fed JSON.
  if (b == nullptr) return err(std::string("Expected raw bytes."));
  return ByteView(*b);
}

Result<std::string, std::string> Args::window() const {
  // An empty label marks a caller that is not a window.
  if (call_.window.empty()) return err(std::string("current webview is not a WebviewWindow"));
  return call_.window;
}

std::optional<std::string> Args::header(std::string_view name) const {
  // The lookup is exact and the stored names are lower case, so a caller passing "Content-Type"
  // finds nothing.
  auto it = call_.headers.find(std::string(name));
  if (it == call_.headers.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvinhall

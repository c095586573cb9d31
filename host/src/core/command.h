#pragma once
// A command call as the dispatcher receives it, its answer, and the reading of
// its arguments by camelCase key.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "support/encoding.h"
#include "support/json.h"
#include "support/result.h"

namespace corvinhall {

struct App;

struct CommandCall {
  std::string name;
  std::variant<Json, Bytes> body;              // a JSON object of arguments, or raw bytes
  std::map<std::string, std::string> headers;  // names in lower case, values as sent
  std::string window;                          // label of the calling window; empty when not a window
  std::uint64_t locks_when_admitted = 0;       // the locks that had happened when the call was admitted
  std::uint64_t admitted_as = 0;               // its place in the order calls were admitted, from 1
};

// A JSON answer already written as text, for answers too large to build as a document first.
struct JsonText {
  Bytes text;
};

// The answer of a command: a JSON value (or its text) or raw bytes on success, a JSON error value on failure.
struct Reply {
  bool ok = true;
  std::variant<Json, Bytes, JsonText> value;

  static Reply json(Json v) { return Reply{true, std::move(v)}; }
  static Reply json_text(Bytes text) { return Reply{true, JsonText{std::move(text)}}; }
  // Raw bytes reach the page without being wiped on the way: only for bytes that are no secret as they
  // stand, such as a file's as they lie on disk, encrypted.
  static Reply bytes(Bytes b) { return Reply{true, std::move(b)}; }
  static Reply error(Json v) { return Reply{false, std::move(v)}; }
};

// Answers a call exactly once; may be called from any thread.
using Responder = std::function<void(Reply)>;

// Reads a call's arguments. Each reader answers the value or the argument
// error text; the first error ends the command before its body runs.
class Args {
 public:
  explicit Args(const CommandCall& call) : call_(call) {}

  Result<std::string, std::string> text(std::string_view key) const;
  // Absent or null reads as nothing.
  Result<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  // Borrowed from the call: an array can be large and deeply nested.
  Result<std::reference_wrapper<const Json>, std::string> array(std::string_view key) const;
  Result<std::uint64_t, std::string> u64(std::string_view key) const;
  Result<std::uint32_t, std::string> u32(std::string_view key) const;
  // A channel made by the page-side bridge: {"id": n} or a plain id.
  Result<std::uint64_t, std::string> channel(std::string_view key) const;
  // The raw body of a raw-body command.
  Result<ByteView, std::string> raw_body() const;
  // The calling window; a call from outside a web-view window is refused.
  Result<std::string, std::string> window() const;
  // A request header, by lower-case name.
  std::optional<std::string> header(std::string_view name) const;

 private:
  Result<const Json*, std::string> lookup(std::string_view key, bool required) const;
  std::string invalid(std::string_view key, const std::string& why) const;
  const CommandCall& call_;
};

// Describes a JSON value the way the argument errors name it ("integer `5`").
std::string describe_json(const Json& v);

// The error of a JSON body that is not an object of arguments, or nothing.
// Such a body would read as every key absent and run a command whose
// arguments are all optional, so it is refused before any command runs.
std::optional<std::string> body_shape_error(const CommandCall& call);

// The JSON form of a command's error: a text is a JSON string. The error types
// of other modules give theirs by an `error_json` overload beside them.
inline Json error_json(const std::string& text) { return Json(text); }

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// A body's result as the command's answer: the value as JSON (null when there
// is none) or the error in its JSON form.
template <class T, class E>
Reply to_reply(Result<T, E> r) {
  if (!r) return Reply::error(error_json(r.error()));
  if constexpr (kIsOptional<T>) return Reply::json(*r ? Json(std::move(**r)) : Json());
  else return Reply::json(Json(std::move(*r)));
}
template <class E>
Reply to_reply(Result<void, E> r) {
  if (!r) return Reply::error(error_json(r.error()));
  return Reply::json(nullptr);
}

using CommandBody = std::function<Reply(App&, const CommandCall&)>;

}  // namespace corvinhall

/*
 * Turns a script message's one text into an IpcRequest, and an IpcResponse back into one reply
 * text, then holds and sends the engine's reply object. request_from_message splits the text at
 * its first two newlines, parses the middle part as a JSON object of string headers and copies the
 * rest as the body. It wipes the engine's copy on every return. reply_text builds
 * "<status>\n<type>\n<body>" plus a closing NUL in a single buffer, and send_reply hands that text
 * to the engine as the reply's error message. hold_reply's releaser moves the final unref onto the
 * main thread.
 */
#include "shell/gtk/script_message.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/request_body.h"
#include "shell/gtk/glib_ref.h"
#include "shell/gtk/main_thread.h"
#include "support/secure.h"
#include "support/text.h"
#include "support/utf8_check.h"

namespace corvinhall::gtkshell {
namespace {

// The value's text, whatever it holds (a NUL included); nothing when it is not a string.
std::optional<BytesRef> string_bytes(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
  return BytesRef(jsc_value_to_string_as_bytes(value));
}

// A prefix test through rfind at position 0, so a type such as "application/octet-stream; name=x"
// also counts as raw.
bool raw_type(const std::string& content_type) { return content_type.rfind("application/octet-stream", 0) == 0; }

}  // namespace

bool is_shown_notice(JSCValue* message) {
  auto text = string_bytes(message);
  if (!text) return false;
  gsize size = 0;
  const void* data = g_bytes_get_data(text->get(), &size);
  return std::string_view(static_cast<const char*>(data), size) == kShownNotice;
}

Result<IpcRequest, MessageFault> request_from_message(JSCValue* message) {
  auto text = string_bytes(message);
  if (!text) return err(MessageFault::Malformed);
  gsize size = 0;
  auto* data = static_cast<std::uint8_t*>(const_cast<gpointer>(g_bytes_get_data(text->get(), &size)));
  // Arguments can carry a secret (a copied password): the engine's copy made here is wiped once read.
  struct Wipe {
    std::uint8_t* data;
    gsize size;
    ~Wipe() {
      if (size > 0) secure_wipe(data, size);
    }
  } wipe{data, size};
  std::string_view whole(reinterpret_cast<const char*>(data), size);
  auto command_end = whole.find('\n');
  // If there is no first newline, headers_end stays npos. For example, "ping\n{}\n" gives command
  // "ping", headers "{}" and an empty body, while "ping\n{}" is malformed.
  auto headers_end = command_end == std::string_view::npos ? command_end : whole.find('\n', command_end + 1);
  if (headers_end == std::string_view::npos) return err(MessageFault::Malformed);
  std::string_view headers_text = whole.substr(command_end + 1, headers_end - command_end - 1);
  std::string_view body = whole.substr(headers_end + 1);
  // Checked before any parsing, so an oversized body is refused without its headers being read.
  if (body.size() > kMessageBodyLimit) return err(MessageFault::TooLarge);

  IpcRequest request;
  request.path = std::string(kIpcPathPrefix) + std::string(whole.substr(0, command_end));
  auto headers = parse_request_json(as_bytes(headers_text));
  if (!headers || !headers->is_object()) return err(MessageFault::Malformed);
  for (const auto& [name, value] : headers->items()) {
    if (!value.is_string()) return err(MessageFault::Malformed);
    // Names that differ only in case collapse to one key, and whichever the loop reaches last is
    // kept.
    request.headers[ascii_lower(name)] = value.get<std::string>();
  }
  request.body.assign(body.begin(), body.end());
  return request;
}

std::optional<ReplyText> reply_text(IpcResponse& response) {
  std::string head = std::to_string(response.status) + "\n" + response.content_type + "\n";
  const bool raw = raw_type(response.content_type);
  const std::size_t length = raw ? base64_length(response.body.size()) : response.body.size();
  // Using >= keeps head, body and the closing NUL within kMessageAnswerLimit bytes.
  if (head.size() + length >= kMessageAnswerLimit) return std::nullopt;
  // The engine reads the reply as UTF-8 up to its first NUL.
  std::string_view body(reinterpret_cast<const char*>(response.body.data()), response.body.size());
  // Raw answers skip this check because Base64 text is always ASCII without NUL.
  if (!raw && (!utf8_valid(body) || body.find('\0') != std::string_view::npos)) return std::nullopt;
  // Written straight into the reply, closing NUL and all: a read of the picked file is most of the bytes a
  // restore moves.
  std::optional<ReplyText> out(ReplyText{Bytes(head.size() + length + 1), !raw});
  char* text = reinterpret_cast<char*>(out->text.data());
  std::copy(head.begin(), head.end(), text);
  if (raw) base64_encode_to(response.body, text + head.size());
  else std::copy(body.begin(), body.end(), text + head.size());
  // Sets the closing NUL the engine needs; the buffer was sized one byte past head plus body for
  // it.
  out->text.back() = 0;
  // Either way the response's body memory is released now, not when the response itself is
  // destroyed.
  if (out->secret) secure_wipe(response.body);
  else Bytes().swap(response.body);
  return out;
}

IpcResponse parked_reply(const std::string& token) {
  return IpcResponse{303, "text/plain; charset=utf-8", Bytes(token.begin(), token.end())};
}

HeldReply hold_reply(WebKitScriptMessageReply* reply) {
  return HeldReply(webkit_script_message_reply_ref(reply), [](WebKitScriptMessageReply* r) {
    // Another thread's releaser must never unref directly, because the engine's reply may answer
    // the page from there.
    if (on_main_thread()) return webkit_script_message_reply_unref(r);
    post_to_main([r] { webkit_script_message_reply_unref(r); });
  });
}

void send_reply(WebKitScriptMessageReply* reply, ReplyText& text) {
  // Adds a NUL if the text lacks one, so the engine never reads past the buffer.
  if (text.text.empty() || text.text.back() != 0) text.text.push_back(0);
  webkit_script_message_reply_return_error_message(reply, reinterpret_cast<const char*>(text.text.data()));
  if (text.secret) secure_wipe(text.text);
}

}  // namespace corvinhall::gtkshell

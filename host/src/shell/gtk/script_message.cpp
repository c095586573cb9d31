#include "shell/gtk/script_message.h"

#include <string>
#include <utility>

#include "shell/gtk/glib_ref.h"
#include "support/secure.h"
#include "support/text.h"

namespace corvinhall::gtkshell {
namespace {

ObjectRef<JSCValue> property(JSCValue* object, const char* name) {
  return ObjectRef<JSCValue>(jsc_value_object_get_property(object, name));
}

// The value's text, whatever it holds (a NUL included); nothing when it is not a string.
std::optional<BytesRef> string_bytes(JSCValue* value) {
  if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
  return BytesRef(jsc_value_to_string_as_bytes(value));
}

std::optional<std::string> string_of(JSCValue* value) {
  auto bytes = string_bytes(value);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes->get(), &size));
  return std::string(data, size);
}

bool raw_type(const std::string& content_type) { return content_type.rfind("application/octet-stream", 0) == 0; }

}  // namespace

Result<IpcRequest, MessageFault> request_from_message(JSCValue* message) {
  if (message == nullptr || !jsc_value_is_object(message)) return err(MessageFault::Malformed);
  auto command = string_of(property(message, "command").get());
  if (!command) return err(MessageFault::Malformed);
  IpcRequest request;
  request.path = std::string(kIpcPathPrefix) + *command;

  auto headers = property(message, "headers");
  if (!jsc_value_is_object(headers.get())) return err(MessageFault::Malformed);
  gchar** names = jsc_value_object_enumerate_properties(headers.get());
  for (gchar** name = names; name != nullptr && *name != nullptr; ++name) {
    auto value = string_of(property(headers.get(), *name).get());
    if (!value) {
      g_strfreev(names);
      return err(MessageFault::Malformed);
    }
    request.headers[ascii_lower(*name)] = std::move(*value);
  }
  g_strfreev(names);

  auto body = property(message, "body");
  if (jsc_value_is_typed_array(body.get())) {
    if (jsc_value_typed_array_get_type(body.get()) != JSC_TYPED_ARRAY_UINT8) return err(MessageFault::Malformed);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(body.get(), &size));
    if (size > kMessageBodyLimit) return err(MessageFault::TooLarge);
    if (size > 0) request.body.assign(data, data + size);
  } else if (auto text = string_bytes(body.get())) {
    // Arguments can carry a secret (a copied password): the copy made here is wiped.
    gsize size = 0;
    auto* data = static_cast<std::uint8_t*>(const_cast<gpointer>(g_bytes_get_data(text->get(), &size)));
    if (size <= kMessageBodyLimit) request.body.assign(data, data + size);
    if (size > 0) secure_wipe(data, size);
    if (size > kMessageBodyLimit) return err(MessageFault::TooLarge);
  } else if (!jsc_value_is_undefined(body.get())) {
    return err(MessageFault::Malformed);
  }
  return request;
}

IpcResponse parked_reply(const std::string& token) {
  return IpcResponse{303, "text/plain; charset=utf-8", Bytes(token.begin(), token.end())};
}

void encode_for_reply(IpcResponse& response) {
  if (!raw_type(response.content_type)) return;
  std::string text = base64_encode(response.body);
  secure_wipe(response.body);
  response.body = Bytes(text.begin(), text.end());
  secure_wipe(text);
}

void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, IpcResponse response) {
  // One text, "<status>\n<type>\n<body>": a single value is the cheapest reply to make and to send.
  std::string head = std::to_string(response.status) + "\n" + response.content_type + "\n";
  Bytes whole;
  whole.reserve(head.size() + response.body.size());
  whole.insert(whole.end(), head.begin(), head.end());
  whole.insert(whole.end(), response.body.begin(), response.body.end());
  secure_wipe(response.body);
  BytesRef text = bytes_owning(std::move(whole));
  ObjectRef<JSCValue> answer(jsc_value_new_string_from_bytes(context, text.get()));
  webkit_script_message_reply_return_value(reply, answer.get());
}

}  // namespace corvinhall::gtkshell

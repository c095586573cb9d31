#pragma once
// Command requests that arrive as script messages with a reply, the bridge's
// short route for small JSON arguments: the message is {command, headers,
// body} with the body as text, the reply one text "<status>\n<type>\n<body>"
// with the answer's text as its body (raw bytes in Base64). Main thread.

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <optional>

#include "app/ipc_gateway.h"
#include "support/result.h"

namespace corvinhall::gtkshell {

// The name the bridge posts to.
inline constexpr const char* kMessageHandler = "corvinhall";
// A message body is copied on the main thread: larger bodies take the IPC scheme.
inline constexpr std::size_t kMessageBodyLimit = 1024 * 1024;
// An answer becomes a script value on the main thread: larger answers are parked.
inline constexpr std::size_t kMessageAnswerLimit = 256 * 1024;

enum class MessageFault { Malformed, TooLarge };

// The request a message carries (path, lower-case headers and body); the caller adds the window and origin.
Result<IpcRequest, MessageFault> request_from_message(JSCValue* message);

// The reply that sends the page to claim a parked answer: status 303, the token as its body.
IpcResponse parked_reply(const std::string& token);

// A reply carries no byte array: raw bytes become Base64 text. Any thread, so
// that a task's worker does it rather than the main thread.
void encode_for_reply(IpcResponse& response);

// Answers `reply` with `response` (encoded for a reply), made in `context` (the message's).
void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, IpcResponse response);

}  // namespace corvinhall::gtkshell

#pragma once
// Command requests that arrive as script messages with a reply, the bridge's
// short route: the message is one text, "<command>\n<headers as a JSON object
// of texts>\n<body>", the body being JSON arguments; one text is the cheapest
// value for the engine to carry and to hand over. The reply is one text,
// "<status>\n<type>\n<body>", with raw answers in Base64, handed over as the
// reply's error message: a value reply must be made in the engine's current
// shared script context, which the engine replaces after an idle spell and
// does not expose, while a text needs no context at all.

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "app/ipc_gateway.h"
#include "support/result.h"

namespace corvinhall::gtkshell {

// The name the bridge posts to.
inline constexpr const char* kMessageHandler = "corvinhall";
// A message body is copied on the main thread: larger bodies take the IPC scheme.
inline constexpr std::size_t kMessageBodyLimit = 1024 * 1024;
// A reply becomes a script value on the main thread: larger answers are parked.
inline constexpr std::size_t kMessageAnswerLimit = 2 * 1024 * 1024;

// What the bridge posts once the page has drawn its first screen; no request has this form.
inline constexpr std::string_view kShownNotice = "shown";
bool is_shown_notice(JSCValue* message);

enum class MessageFault { Malformed, TooLarge };

// Main thread. The request a message carries (path, lower-case headers and
// body); the caller adds the window and origin.
Result<IpcRequest, MessageFault> request_from_message(JSCValue* message);

// A reply's text with a closing NUL, and whether it may carry a secret. A JSON
// or text answer may (a received backup's passphrase): its copies are wiped. A
// raw answer is a file's bytes as they lie on disk, encrypted (the picked
// backup): wiping them would protect nothing.
struct ReplyText {
  Bytes text;
  bool secret = true;
};

// Any thread, so that a task's worker makes it rather than the main thread.
// The reply's text, or nothing when the answer cannot travel as one (too
// large, or not UTF-8 without NUL) and must be parked. The response's body is
// released once copied, wiped when the answer may carry a secret.
std::optional<ReplyText> reply_text(IpcResponse& response);

// The reply that sends the page to claim a parked answer: status 303, the token as its body.
IpcResponse parked_reply(const std::string& token);

// A held reply; the last holder releases it on the main thread, where an
// unanswered reply answers the page itself.
using HeldReply = std::shared_ptr<WebKitScriptMessageReply>;
HeldReply hold_reply(WebKitScriptMessageReply* reply);

// Main thread. Answers `reply` with `text` (from reply_text), then wipes the
// text when it may carry a secret.
void send_reply(WebKitScriptMessageReply* reply, ReplyText& text);

}  // namespace corvinhall::gtkshell

#pragma once
// The clipboard guard: a copied secret is offered with the hint that keeps it
// out of clipboard history, only its SHA-256 is remembered, and it is cleared
// once, and only while the clipboard still holds exactly that secret.

#include <string>
#include <string_view>
#include <variant>

#include "core/platform.h"
#include "core/states.h"
#include "support/digest.h"
#include "support/result.h"
#include "support/secure.h"

namespace corvinhall {

class CommandRegistry;

inline constexpr std::string_view kClipboardPoisoned = "The clipboard lock was poisoned";
inline constexpr std::string_view kClipboardOccupied =
    "The native clipboard is not accessible due to being held by another party.";

Sha256Digest secret_hash(std::string_view text);

// Puts `text` on the clipboard and remembers its digest; the text is wiped on
// every path. Any thread: the work runs where the clipboard lives, and the
// state lock is taken only there. Answers the error text on failure, keeping
// the previous digest.
Result<void, std::string> write_secret(ClipboardState& state, shell::Clipboard& clipboard, SecureString text);

// Takes the remembered digest (one digest allows one clearing) and empties the
// clipboard when it still holds that secret. True: emptied; false: nothing
// remembered, no text, another text, or the text could not be read.
Result<bool, std::string> clear_if_ours(ClipboardState& state, shell::Clipboard& clipboard);

void register_clipboard_commands(CommandRegistry& registry);

}  // namespace corvinhall

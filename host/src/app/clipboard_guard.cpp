#include "app/clipboard_guard.h"

#include "core/app.h"
#include "core/dispatcher.h"

namespace corvinhall {
namespace {

constexpr std::string_view kUnknownPrefix = "Unknown error while interacting with the clipboard: ";

std::string unknown(std::string_view description) { return std::string(kUnknownPrefix) + std::string(description); }

// Moves the text argument out of the parsed request and wipes the copy left
// there. The dispatcher owns the call for the whole body, so changing it is
// safe; the page's request bytes are wiped by the gateway after parsing.
Result<SecureString, std::string> take_text(const CommandCall& call, std::string_view key) {
  Args args(call);
  auto checked = args.text(key);
  if (!checked) return err(std::move(checked.error()));
  SecureString secret;
  secret.str().assign(checked->data(), checked->size());
  secure_wipe(*checked);
  auto* body = const_cast<Json*>(std::get_if<Json>(&call.body));
  secure_wipe(body->at(std::string(key)).get_ref<std::string&>());
  return secret;
}

}  // namespace

Sha256Digest secret_hash(std::string_view text) {
  return sha256(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void, std::string> write_secret(ClipboardState& state, shell::Clipboard& clipboard, SecureString text) {
  std::optional<std::string> failure;
  bool ran = clipboard.run_owned([&] {
    auto lock = state.lock();
    if (lock.poisoned()) {
      failure = std::string(kClipboardPoisoned);
      return;
    }
    lock->opened = true;
    if (auto r = clipboard.set_secret_text(text.str()); !r) {
      failure = unknown(r.error());
      return;
    }
    lock->last_secret = secret_hash(text.str());
  });
  if (!ran) return err(std::string(kClipboardOccupied));
  if (failure) return err(std::move(*failure));
  return {};
}

Result<bool, std::string> clear_if_ours(ClipboardState& state, shell::Clipboard& clipboard) {
  std::optional<std::string> failure;
  bool cleared = false;
  bool ran = clipboard.run_owned([&] {
    auto lock = state.lock();
    if (lock.poisoned()) {
      failure = std::string(kClipboardPoisoned);
      return;
    }
    auto digest = std::exchange(lock->last_secret, std::nullopt);
    if (!digest) return;
    lock->opened = true;
    auto current = clipboard.read_text();
    if (!current || !current->has_value()) return;
    // Text read from the clipboard ends at its first NUL, so a secret holding
    // one never reads back as ours.
    std::string_view read((*current)->str());
    read = read.substr(0, read.find('\0'));
    if (!equal_constant_time(secret_hash(read), *digest)) return;
    if (auto r = clipboard.clear(); !r) {
      failure = unknown("failed to clear clipboard");
      return;
    }
    cleared = true;
  });
  if (!ran) return err(std::string(kClipboardOccupied));
  if (failure) return err(std::move(*failure));
  return cleared;
}

void register_clipboard_commands(CommandRegistry& registry) {
  registry.set("clipboard_write_secret", [](App& app, const CommandCall& call) {
    auto text = take_text(call, "text");
    if (!text) return Reply::error(Json(text.error()));
    return to_reply(write_secret(app.states.clipboard, app.platform.clipboard, std::move(*text)));
  });
  registry.set("clipboard_clear_if_ours", [](App& app, const CommandCall&) {
    return to_reply(clear_if_ours(app.states.clipboard, app.platform.clipboard));
  });
}

}  // namespace corvinhall

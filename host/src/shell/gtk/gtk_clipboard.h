#pragma once
// The system clipboard through GTK. A secret is offered as text together with
// the "x-kde-passwordManagerHint" target holding "secret", which clipboard
// managers honour by keeping no history of it. The program serves the text
// itself while it owns the clipboard and wipes its copy when it lets go.

#include "core/platform.h"

namespace corvinhall::gtkshell {

class GtkSecretClipboard final : public shell::Clipboard {
 public:
  bool run_owned(const std::function<void()>& work) override;
  Result<void, std::string> set_secret_text(const std::string& text) override;
  // The text this program still offers on the clipboard; nothing once another
  // program has taken the clipboard. Never spins a nested main loop, so no
  // other main-thread work can run while the clipboard state is locked.
  Result<std::optional<SecureString>, std::string> read_text() override;
  Result<void, std::string> clear() override;
};

}  // namespace corvinhall::gtkshell

/*
 * Maps each DesktopError kind to the fixed code string and the user-facing message the page shows,
 * and packs both into the JSON object a failed command answers with.
 */
#include "vault/desktop_error.h"

#include "support/files.h"

namespace corvinhall::vault {

namespace {
constexpr const char* kOnlyOnThisComputer =
    "Your desktop copy only opens on the computer that made it. Import your phone backup again.";
}

DesktopError DesktopError::from_errno(int error_number) { return io(os_error_text(error_number)); }

// The code depends only on the kind and never carries text_, so the page can branch on it; the
// return after the switch covers a kind_ value outside the enumerators.
std::string DesktopError::code() const {
  switch (kind_) {
    case Kind::ReadOnly: return "read-only";
    case Kind::NoDatabase: return "no-database";
    case Kind::KeyringUnavailable: return "keyring-unavailable";
    case Kind::Keyring: return "keyring";
    case Kind::KeyMissing: return "key-missing";
    case Kind::WrongKey: return "wrong-key";
    case Kind::Import: return "import";
    case Kind::Sqlite: return "sqlite";
    case Kind::Io: return "io";
  }
  return "io";
}

std::string DesktopError::message() const {
  switch (kind_) {
    case Kind::ReadOnly: return "The desktop copy is read-only. To add or change something, use your phone.";
    case Kind::NoDatabase: return "There's no vault on this computer yet. Import your phone backup first.";
    case Kind::KeyringUnavailable:
      return "Corvinhall needs your desktop's keyring (GNOME Keyring or KWallet). Install one, then try again.";
    case Kind::Keyring: return "The keychain couldn't be used: " + text_;
    // KeyMissing and WrongKey share one message: either way this copy cannot be opened here, and
    // importing again is the way out.
    case Kind::KeyMissing:
    case Kind::WrongKey: return kOnlyOnThisComputer;
    case Kind::Import:
    case Kind::Sqlite:
    case Kind::Io: return text_;
  }
  return text_;
}

Json DesktopError::payload() const {
  Json j = Json::object();
  j["code"] = code();
  j["message"] = message();
  return j;
}

}  // namespace corvinhall::vault

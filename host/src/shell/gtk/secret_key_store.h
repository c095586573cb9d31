#pragma once
// The key store on the desktop's Secret Service (GNOME Keyring, KWallet):
// one item of schema "app.corvinhall" with the attributes service and
// username, holding the secret as raw bytes.

#include "core/platform.h"

namespace corvinhall::gtkshell {

class SecretKeyStore final : public shell::KeyStore {
 public:
  // Any thread; each call talks to the service synchronously.
  Result<std::optional<SecureBytes>, Error> read(std::string_view service, std::string_view user) override;
  Result<void, Error> write(std::string_view service, std::string_view user, const SecureBytes& secret) override;
};

}  // namespace corvinhall::gtkshell

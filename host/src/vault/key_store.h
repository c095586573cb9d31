#pragma once
// The vault database key: 32 raw bytes kept in the desktop's secret store
// under one fixed service and user name. Nothing here keeps a copy.

#include <optional>
#include <string_view>

#include "core/platform.h"
#include "support/result.h"
#include "support/secure.h"
#include "vault/desktop_error.h"

namespace corvinhall::vault {

inline constexpr std::string_view kKeyService = "app.corvinhall";
inline constexpr std::string_view kKeyUser = "vault-database-key";
inline constexpr std::size_t kDbKeyBytes = 32;
inline constexpr const char* kWrongKeyLength = "The stored database key has the wrong length";

// A store that cannot be reached, is locked or was dismissed is
// KeyringUnavailable; never "no key", or the next import would make a new
// key and the vault would be lost for good.
DesktopError keyring_to_desktop_error(const shell::KeyStore::Error& e);

class KeyringKeyStore {
 public:
  explicit KeyringKeyStore(shell::KeyStore& store) : store_(store) {}
  // The stored key, nothing when none is stored, or the store's error.
  Result<std::optional<SecureBytes>, DesktopError> load();
  Result<void, DesktopError> store(const SecureBytes& key);

 private:
  shell::KeyStore& store_;
};

// 32 bytes from the system random generator.
Result<SecureBytes, DesktopError> random_db_key();

}  // namespace corvinhall::vault

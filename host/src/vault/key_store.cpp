/*
 * Connects the desktop secret store to the vault: it reads and writes the one database key entry,
 * checks its length and makes new keys from the system random generator.
 */
#include "vault/key_store.h"

#include "support/random.h"

namespace corvinhall::vault {

DesktopError keyring_to_desktop_error(const shell::KeyStore::Error& e) {
  // Only Unavailable becomes KeyringUnavailable; every other failure becomes Keyring carrying the
  // store's own message.
  if (e.kind == shell::KeyStore::Failure::Unavailable) return DesktopError::keyring_unavailable();
  return DesktopError::keyring(e.message);
}

Result<std::optional<SecureBytes>, DesktopError> KeyringKeyStore::load() {
  auto read = store_.read(kKeyService, kKeyUser);
  if (!read) return err(keyring_to_desktop_error(read.error()));
  if (!read->has_value()) return std::optional<SecureBytes>();
  // The buffer read is wiped by SecureBytes whatever its length.
  if ((*read)->size() != kDbKeyBytes) return err(DesktopError::keyring(kWrongKeyLength));
  return std::move(*read);
}

Result<void, DesktopError> KeyringKeyStore::store(const SecureBytes& key) {
  auto written = store_.write(kKeyService, kKeyUser, key);
  if (!written) return err(keyring_to_desktop_error(written.error()));
  return {};
}

Result<SecureBytes, DesktopError> random_db_key() {
  SecureBytes key(kDbKeyBytes);
  // A failed generator is an error, never a weaker key.
  if (!random_bytes(key.data(), key.size())) return err(DesktopError::io("the system random generator failed"));
  return key;
}

}  // namespace corvinhall::vault

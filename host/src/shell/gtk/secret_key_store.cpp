/*
 * Keeps a key in the desktop Secret Service as one item, found by its service and username
 * attributes. Each read or write opens its own synchronous connection and drops it before
 * returning. Attributes owns the strings its hash table points into, so the table is valid exactly
 * as long as the struct. read has three outcomes: a key, no key, or a failure. A failure to
 * connect or search, or an item that stays locked, is reported as Unavailable rather than as an
 * empty result.
 */
#include "shell/gtk/secret_key_store.h"

#include <libsecret/secret.h>

#include <string>

namespace corvinhall::gtkshell {
namespace {

const SecretSchema* schema() {
  // Static, so the schema is built once and the returned pointer stays valid for every call; the
  // entry with a null name ends the attribute list.
  static const SecretSchema s = {"app.corvinhall",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Every failure to reach or use the service means the key cannot be had now;
// it must never look like "no key", or a new key would replace the real one.
shell::KeyStore::Error unavailable(GError* error, const char* what) {
  // Falls back to `what` when there is no error or it has no message, and frees the error either
  // way, so callers must not touch it afterwards.
  std::string message = error != nullptr && error->message != nullptr ? error->message : what;
  if (error != nullptr) g_error_free(error);
  return {shell::KeyStore::Failure::Unavailable, message};
}

struct Attributes {
  // The views are copied into owned strings first: a string_view need not end in NUL, and the
  // table stores the members' data() pointers.
  Attributes(std::string_view service, std::string_view user) : service_(service), user_(user) {
    // Created without destroy functions, so the unref in the destructor frees neither the keys nor
    // the owned strings.
    table = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(table, const_cast<char*>("service"), service_.data());
    g_hash_table_insert(table, const_cast<char*>("username"), user_.data());
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* table;

 private:
  std::string service_, user_;
};

Result<SecretService*, shell::KeyStore::Error> connect() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (service == nullptr) return err(unavailable(error, "the secret service cannot be reached"));
  return service;
}

}  // namespace

Result<std::optional<SecureBytes>, shell::KeyStore::Error> SecretKeyStore::read(std::string_view service,
                                                                                std::string_view user) {
  auto conn = connect();
  if (!conn) return err(conn.error());
  Attributes attrs(service, user);
  GError* error = nullptr;
  // All matches, locked ones included, so a keyring that stays locked (the
  // unlock prompt dismissed or impossible) is told apart from an empty one.
  auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  GList* items = secret_service_search_sync(*conn, schema(), attrs.table, flags, nullptr, &error);
  // The connection is released before the error check, so it goes whether or not the search
  // succeeded.
  g_object_unref(*conn);
  if (error != nullptr) return err(unavailable(error, "search failed"));

  std::optional<SecureBytes> found;
  bool locked = false;
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    // The first unlocked item with a readable secret wins, and the loop stops at the next item.
    if (found) break;
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    // A secret that could not be loaded is treated as locked, so the key is unavailable rather
    // than missing.
    if (value == nullptr) {
      locked = true;
      continue;
    }
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    found.emplace(reinterpret_cast<const std::uint8_t*>(data), length);
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  // Locked matters only when nothing was found. One locked item and no unlocked one gives an
  // error, while no matching items at all gives an empty optional.
  if (!found && locked)
    return err(shell::KeyStore::Error{shell::KeyStore::Failure::Unavailable, "the keyring is locked"});
  return found;
}

Result<void, shell::KeyStore::Error> SecretKeyStore::write(std::string_view service, std::string_view user,
                                                           const SecureBytes& secret) {
  auto conn = connect();
  if (!conn) return err(conn.error());
  Attributes attrs(service, user);
  // The service copies the bytes into its own secure memory.
  SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                        static_cast<gssize>(secret.size()), "application/octet-stream");
  // The item's label is user, a dot, then service; for user "u" and service "s" that is "u.s".
  std::string label = std::string(user) + "." + std::string(service);
  GError* error = nullptr;
  gboolean ok = secret_service_store_sync(*conn, schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                          nullptr, &error);
  secret_value_unref(value);
  g_object_unref(*conn);
  // When the store fails without setting an error, unavailable falls back to the fixed message.
  if (!ok) return err(unavailable(error, "the key could not be stored"));
  return {};
}

}  // namespace corvinhall::gtkshell

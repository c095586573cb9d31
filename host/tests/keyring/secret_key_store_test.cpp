// The key store against a real Secret Service (gnome-keyring on a private
// bus, started by run_with_keyring.sh).

#include "shell/gtk/secret_key_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace corvinhall {
namespace {

using gtkshell::SecretKeyStore;
using shell::KeyStore;

const char* kService = "app.corvinhall";
const char* kUser = "vault-database-key";
std::string g_self;

SecureBytes bytes_of(std::initializer_list<int> values, std::size_t repeat = 1) {
  SecureBytes out;
  for (std::size_t r = 0; r < repeat; ++r)
    for (int v : values) {
      auto b = static_cast<std::uint8_t>(v);
      out.append(&b, 1);
    }
  return out;
}

bool same(const SecureBytes& a, const SecureBytes& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// How many items of our schema the service holds for these attributes.
int item_count(const char* service, const char* user) {
  static const SecretSchema schema = {"app.corvinhall",
                                      SECRET_SCHEMA_NONE,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  GError* error = nullptr;
  GList* found = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error, "service", service,
                                             "username", user, nullptr);
  if (error != nullptr) {
    g_error_free(error);
    return -1;
  }
  int n = static_cast<int>(g_list_length(found));
  g_list_free_full(found, g_object_unref);
  return n;
}

TEST(SecretKeyStore, StoresAndReadsRawBytesUnderTheFixedNames) {
  SecretKeyStore store;
  auto none = store.read(kService, kUser);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(none->has_value());

  // Raw bytes, zeros and high bytes included: no text encoding on the way.
  SecureBytes first = bytes_of({0, 255, 1, 128, 0, 0, 10, 13}, 4);
  ASSERT_EQ(first.size(), 32u);
  auto w = store.write(kService, kUser, first);
  ASSERT_TRUE(w) << w.error().message;
  auto got = store.read(kService, kUser);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_TRUE(same(**got, first));

  // Writing again replaces: one item, holding the second key.
  SecureBytes second = bytes_of({7}, 32);
  ASSERT_TRUE(store.write(kService, kUser, second));
  got = store.read(kService, kUser);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_TRUE(same(**got, second));
  EXPECT_EQ(item_count(kService, kUser), 1);

  // Another user name or service is another entry.
  auto other = store.read(kService, "someone-else");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());
  other = store.read("app.other", kUser);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->has_value());
}

TEST(SecretKeyStore, LockedKeyringIsUnavailableNotEmpty) {
  SecretKeyStore store;
  ASSERT_TRUE(store.write(kService, kUser, bytes_of({9}, 32)));
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr);
  GList* collections = secret_service_get_collections(service);
  ASSERT_NE(collections, nullptr);
  ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);

  // No one can answer the unlock prompt here: the read must fail, never answer "no key".
  auto r = store.read(kService, kUser);
  ASSERT_FALSE(r) << (r->has_value() ? "answered a key" : "answered no key");
  EXPECT_EQ(r.error().kind, KeyStore::Failure::Unavailable);
}

TEST(SecretKeyStore, UnreachableServiceIsUnavailable) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvinhall-bus", 1);
    ::execl(g_self.c_str(), g_self.c_str(), "--unreachable-probe", nullptr);
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// In a process whose bus cannot be reached: both calls must fail as Unavailable.
int unreachable_probe() {
  SecretKeyStore store;
  auto r = store.read(kService, kUser);
  if (r || r.error().kind != KeyStore::Failure::Unavailable) return 10;
  auto w = store.write(kService, kUser, bytes_of({1}, 32));
  if (w || w.error().kind != KeyStore::Failure::Unavailable) return 11;
  return 0;
}

}  // namespace
}  // namespace corvinhall

int main(int argc, char** argv) {
  corvinhall::g_self = argv[0];
  if (argc > 1 && std::string(argv[1]) == "--unreachable-probe") return corvinhall::unreachable_probe();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

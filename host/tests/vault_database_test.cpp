/*
 * Tests the desktop vault's database commands through the Host fixture: error payloads, db_open
 * against what is on disk and in the fake key store, the import session that builds the vault, and
 * how rows and parameters move between JSON and SQLite. Most tests start an import with
 * db_import_begin, write through db_exec or db_run on the import connection, and commit it into
 * vault.sqlite, after which writes answer read-only. Other tests cover staged-file parameters, SQL
 * the page may not run, and the private file modes. The last test decrypts page 1 with OpenSSL,
 * independently of SQLCipher, using the stored raw key.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "vault/database.h"
#include "vault/key_store.h"
#include "vault_fixture.h"

namespace corvinhall {
namespace {

using testing::error_of;
using testing::Host;
using testing::write_file;
using vault::DesktopError;
namespace fs = std::filesystem;

// The expected message texts are kept here because several cases share them. key-missing and
// wrong-key both carry kOnlyHereMsg.
const char* kReadOnlyMsg = "The desktop copy is read-only. To add or change something, use your phone.";
const char* kNoDbMsg = "There's no vault on this computer yet. Import your phone backup first.";
const char* kOnlyHereMsg = "Your desktop copy only opens on the computer that made it. Import your phone backup again.";
// The error text for any parameter that is not a JSON scalar, a stagedFile object passed outside
// db_run included.
const char* kScalars = "Only null, numbers, strings and booleans can be bound";

using testing::query;

// A host with an open import session on a fresh, empty vault.
struct ImportHost : Host {
  // Begins an import when constructed, so a test's writes go to the import connection until it
  // commits.
  ImportHost() { ok("db_import_begin", {{"snapshotFor", nullptr}}); }
};

// Decrypts and authenticates page 1 on its own: 16-byte salt, AES-256-CBC
// with the raw key, then 16-byte IV and HMAC-SHA512 (key from PBKDF2 over the
// salt masked with 0x3a, 2 rounds) over ciphertext, IV and the page number.
bool vault_format_page1_ok(ByteView key, ByteView file) {
  // The 80 reserved bytes per page hold the 16-byte IV followed by the 64-byte HMAC-SHA512 tag: 16
  // + 64 = 80.
  constexpr std::size_t kPage = 4096, kReserve = 80, kIv = 16, kMac = 64;
  // A file shorter than one page cannot hold page 1.
  if (file.size() < kPage) return false;
  ByteView page = file.subspan(0, kPage);
  std::uint8_t salt[16];
  for (int i = 0; i < 16; ++i) salt[i] = page[static_cast<std::size_t>(i)] ^ 0x3a;
  std::uint8_t mac_key[32];
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()), salt, 16, 2,
                        EVP_sha512(), 32, mac_key) != 1)
    return false;
  // The HMAC input is page bytes 16 to 4032: the ciphertext and the IV, which is 4096 - 16 - 64 =
  // 4016 bytes.
  std::vector<std::uint8_t> input(page.begin() + 16, page.end() - kMac);
  // Appends page number 1 as four little-endian bytes. 1 >> 0 gives 1, and the shifts by 8, 16 and
  // 24 give 0.
  for (int i = 0; i < 4; ++i) input.push_back(static_cast<std::uint8_t>(1 >> (8 * i)));
  std::uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned mac_len = 0;
  HMAC(EVP_sha512(), mac_key, 32, input.data(), input.size(), mac, &mac_len);
  // The tag must be exactly 64 bytes and equal the page's last 64 bytes, so verification happens
  // before decryption.
  if (mac_len != kMac || std::memcmp(mac, page.data() + kPage - kMac, kMac) != 0) return false;

  // The IV starts the reserved area at 4096 - 80 = 4016.
  const std::uint8_t* iv = page.data() + kPage - kReserve;
  // Holds the 4000 ciphertext bytes from offset 16 to 4016, plus one spare AES block for the final
  // call.
  std::vector<std::uint8_t> plain(kPage - kReserve - 16 + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  // Padding is off because 4000 bytes is a whole number of AES blocks (250), so the final call
  // adds no bytes.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_DecryptUpdate(ctx, plain.data(), &n, page.data() + 16, static_cast<int>(kPage - kReserve - 16)) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain.data() + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return false;
  // Plain page 1 from offset 16: page size 4096 (big-endian), format versions 1 and 1, 80 reserved bytes.
  return plain[0] == 0x10 && plain[1] == 0x00 && plain[2] == 1 && plain[3] == 1 && plain[4] == kReserve;
}

// Each error serializes as a code and a message. The code is what tells key-missing apart from
// wrong-key, since both share one message.
TEST(DesktopErrors, PayloadsCarryTheFixedCodesAndMessages) {
  struct Case {
    DesktopError error;
    std::string code, message;
  };
  const Case cases[] = {
      {DesktopError::read_only(), "read-only", kReadOnlyMsg},
      {DesktopError::no_database(), "no-database", kNoDbMsg},
      {DesktopError::keyring_unavailable(), "keyring-unavailable",
       "Corvinhall needs your desktop's keyring (GNOME Keyring or KWallet). Install one, then try again."},
      {DesktopError::keyring("locked out"), "keyring", "The keychain couldn't be used: locked out"},
      {DesktopError::key_missing(), "key-missing", kOnlyHereMsg},
      {DesktopError::wrong_key(), "wrong-key", kOnlyHereMsg},
      {DesktopError::import("That isn't a vault id."), "import", "That isn't a vault id."},
      {DesktopError::sqlite("no such table: x"), "sqlite", "no such table: x"},
      {DesktopError::io("gone"), "io", "gone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.payload().dump(), Json({{"code", c.code}, {"message", c.message}}).dump());
  }
}

// The sqlite message ends with the path. A missing parent folder fails a create, and a missing
// file fails a read-only open.
TEST(DesktopErrors, AFileThatCannotBeOpenedIsNamedInTheMessage) {
  fs::path root = testing::make_temp_dir();
  struct Case {
    fs::path path;
    vault::Connection::Mode mode;
  };
  const Case cases[] = {
      {root / "missing-folder" / "vault.sqlite", vault::Connection::Mode::ReadWriteCreate},
      {root / "missing.sqlite", vault::Connection::Mode::ReadOnly},
  };
  for (const auto& c : cases) {
    auto r = vault::Connection::open(c.path, c.mode);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(Json(r.error().payload()), error_of("sqlite", "unable to open database file: " + c.path.string()));
  }
  (void)remove_tree(root);
}

// A key store failure must surface as an error, never as an empty load. Unavailable maps to
// keyring-unavailable and other failures to keyring with the store's text, for both load and
// store.
TEST(DesktopErrors, KeyStoreFailuresNeverReadAsNoKey) {
  fakes::FakeKeyStore store;
  vault::KeyringKeyStore keys(store);
  auto none = keys.load();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  struct Case {
    shell::KeyStore::Error error;
    Json expected;
  };
  const Case cases[] = {
      {{shell::KeyStore::Failure::Unavailable, "locked"}, DesktopError::keyring_unavailable().payload()},
      {{shell::KeyStore::Failure::Other, "bad schema"}, DesktopError::keyring("bad schema").payload()},
  };
  for (const auto& c : cases) {
    store.fail_with(c.error);
    auto r = keys.load();
    ASSERT_FALSE(r);
    EXPECT_EQ(Json(r.error().payload()), c.expected);
    auto w = keys.store(SecureBytes(32));
    ASSERT_FALSE(w);
    EXPECT_EQ(Json(w.error().payload()), c.expected);
  }
  store.fail_with(std::nullopt);
  // Only a 32-byte key is accepted. 0, 16, 31, 33 and 64 bytes are each refused on load with the
  // same message.
  for (std::size_t size : {0u, 16u, 31u, 33u, 64u}) {
    ASSERT_TRUE(store.write(vault::kKeyService, vault::kKeyUser, SecureBytes(size)));
    auto r = keys.load();
    ASSERT_FALSE(r) << size;
    EXPECT_EQ(r.error().message(), "The keychain couldn't be used: The stored database key has the wrong length");
  }
}

TEST(DbOpen, AnswersByWhatIsOnDisk) {
  Host h;
  // No vault: exists false, and the key store is not even asked.
  h.fakes().keys.fail_with(shell::KeyStore::Error{shell::KeyStore::Failure::Unavailable, "locked"});
  EXPECT_EQ(h.ok("db_open"), Json({{"exists", false}}));
  h.fakes().keys.fail_with(std::nullopt);
  // With no vault on disk, database commands answer no-database.
  EXPECT_EQ(h.fail("db_all", query("SELECT 1")), error_of("no-database", kNoDbMsg));

  // Make a vault, then reopen it in a fresh run.
  h.ok("db_import_begin", {{"snapshotFor", nullptr}});
  h.exec("CREATE TABLE t (x)");
  h.ok("db_import_commit");
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])"));
  auto stored = h.fakes().keys.read(vault::kKeyService, vault::kKeyUser);
  ASSERT_TRUE(stored && stored->has_value());
  // Copies the key out of the fake store, so later cases can give it to fresh hosts.
  SecureBytes key((*stored)->data(), (*stored)->size());

  struct Case {
    std::string name;
    std::function<void(Host&)> arrange;
    Json expected;  // the answer, or the error value
    bool ok;
  };
  const Case cases[] = {
      {"right key", [&](Host& n) { ASSERT_TRUE(n.fakes().keys.write(vault::kKeyService, vault::kKeyUser, key)); },
       Json({{"exists", true}}), true},
      {"no key stored", [](Host&) {}, error_of("key-missing", kOnlyHereMsg), false},
      {"another vault's key",
       [](Host& n) { ASSERT_TRUE(n.fakes().keys.write(vault::kKeyService, vault::kKeyUser, SecureBytes(32))); },
       error_of("wrong-key", kOnlyHereMsg), false},
      {"keyring locked",
       [](Host& n) {
         n.fakes().keys.fail_with(shell::KeyStore::Error{shell::KeyStore::Failure::Unavailable, "locked"});
       },
       DesktopError::keyring_unavailable().payload(), false},
      {"key of the wrong length",
       [](Host& n) { ASSERT_TRUE(n.fakes().keys.write(vault::kKeyService, vault::kKeyUser, SecureBytes(16))); },
       DesktopError::keyring("The stored database key has the wrong length").payload(), false},
  };
  // Each case runs in a fresh Host holding a copy of the same vault file, so one case's key store
  // never affects another.
  for (const auto& c : cases) {
    Host next;
    fs::create_directories(next.data());
    fs::copy_file(h.data() / "vault.sqlite", next.data() / "vault.sqlite");
    c.arrange(next);
    auto r = next.call("db_open");
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.json, c.expected) << c.name;
    // A failed open leaves no connection behind, so queries still answer no-database.
    if (!c.ok) EXPECT_EQ(next.fail("db_all", query("SELECT 1")), error_of("no-database", kNoDbMsg)) << c.name;
  }
}

// Junk under the vault name with a 32-byte key reads as wrong-key, and the file stays byte for
// byte. The four importing leftovers are deleted all the same.
TEST(DbOpen, CorruptedVaultIsWrongKeyAndLeftoversGo) {
  Host h;
  fs::create_directories(h.data());
  std::string junk(8192, '\x5a');
  write_file(h.data() / "vault.sqlite", junk);
  for (const char* side : {"vault.sqlite.importing", "vault.sqlite.importing-journal", "vault.sqlite.importing-wal",
                           "vault.sqlite.importing-shm"})
    write_file(h.data() / side, "x");
  ASSERT_TRUE(h.fakes().keys.write(vault::kKeyService, vault::kKeyUser, SecureBytes(32)));
  EXPECT_EQ(h.fail("db_open"), error_of("wrong-key", kOnlyHereMsg));
  EXPECT_EQ(testing::read_file(h.data() / "vault.sqlite"), junk);
  for (const char* side : {"vault.sqlite.importing", "vault.sqlite.importing-journal", "vault.sqlite.importing-wal",
                           "vault.sqlite.importing-shm"})
    EXPECT_FALSE(fs::exists(h.data() / side)) << side;
}

TEST(DbOpen, AnOpenVaultAnswersAtOnce) {
  Host h;
  h.ok("db_import_begin", {{"snapshotFor", nullptr}});
  h.ok("db_import_commit");
  // Neither the key store nor the file is looked at again.
  h.fakes().keys.fail_with(shell::KeyStore::Error{shell::KeyStore::Failure::Unavailable, "locked"});
  // The file is moved away and the key store locked, yet db_open still answers exists because the
  // open connection is reused.
  fs::rename(h.data() / "vault.sqlite", h.root() / "elsewhere.sqlite");
  EXPECT_EQ(h.ok("db_open"), Json({{"exists", true}}));
}

TEST(DbOpen, TheOpenAheadIsWhatTheFirstDbOpenFinds) {
  Host made;
  made.ok("db_import_begin", {{"snapshotFor", nullptr}});
  made.ok("db_import_commit");
  auto stored = made.fakes().keys.read(vault::kKeyService, vault::kKeyUser);
  ASSERT_TRUE(stored && stored->has_value());
  SecureBytes key((*stored)->data(), (*stored)->size());
  const shell::KeyStore::Error locked{shell::KeyStore::Failure::Unavailable, "locked"};

  struct Case {
    std::string name;
    bool vault;
    bool locked_ahead;        // the key store refuses during the open ahead
    bool locked_after;        // ... and during the db_open calls that follow
    std::vector<Json> opens;  // what each db_open then answers
    bool import_between = false;
  };
  const Json open = Json({{"exists", true}});
  const Json refused = DesktopError::keyring_unavailable().payload();
  const Case cases[] = {
      {"opened ahead: no second lookup", true, false, true, {open, open}},
      {"refused ahead: the first db_open says so, the next asks again", true, true, false, {refused, open}},
      {"refused ahead and after", true, true, true, {refused, refused}},
      {"no vault: nothing to look up", false, true, true, {Json({{"exists", false}})}},
      {"refused ahead, then an import opened it", true, true, false, {open}, true},
  };
  // A refusal during the open ahead is reported by the first db_open only, and the next db_open
  // asks the key store again. A successful open ahead is reused even while the store is locked,
  // and an import in between replaces a refused open ahead.
  for (const auto& c : cases) {
    Host h;
    if (c.vault) {
      fs::create_directories(h.data());
      fs::copy_file(made.data() / "vault.sqlite", h.data() / "vault.sqlite");
      ASSERT_TRUE(h.fakes().keys.write(vault::kKeyService, vault::kKeyUser, key));
    }
    h.fakes().keys.fail_with(c.locked_ahead ? std::optional(locked) : std::nullopt);
    vault::open_vault_ahead(h.app());
    h.fakes().keys.fail_with(c.locked_after ? std::optional(locked) : std::nullopt);
    if (c.import_between) {
      h.ok("db_import_begin", {{"snapshotFor", nullptr}});
      h.ok("db_import_commit");
    }
    for (std::size_t i = 0; i < c.opens.size(); ++i) {
      auto r = h.call("db_open");
      EXPECT_EQ(r.json, c.opens[i]) << c.name << ", db_open " << i + 1;
    }
  }
}

// Absent suffixes count as done. In the blocked case the base file is gone but -journal stops the
// call with an io error, and -wal and -shm are left in place too.
TEST(RemoveDbFiles, RemovesWhatIsThereAndStopsAtTheFirstFailure) {
  struct Case {
    std::string what;
    std::vector<std::string> files;  // suffixes present as plain files
    std::string blocked;             // a suffix present as a non-empty folder, which cannot be unlinked
    bool ok;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"all four", {"", "-journal", "-wal", "-shm"}, "", true, {}},
      {"no journal", {"", "-wal", "-shm"}, "", true, {}},
      {"nothing", {}, "", true, {}},
      {"journal blocked", {"", "-wal", "-shm"}, "-journal", false, {"-journal", "-wal", "-shm"}},
  };
  for (const auto& c : cases) {
    fs::path root = testing::make_temp_dir();
    fs::path base = root / "vault.sqlite.importing";
    for (const auto& f : c.files) write_file(base.string() + f, "x");
    if (!c.blocked.empty()) {
      // A non-empty folder under a file's name cannot be removed as a file, which forces that
      // suffix to fail.
      fs::create_directories(base.string() + c.blocked);
      write_file(base.string() + c.blocked + "/inside", "x");
    }
    auto r = vault::remove_db_files(base);
    EXPECT_EQ(r.ok(), c.ok) << c.what;
    if (!r) EXPECT_EQ(r.error().code(), "io") << c.what;
    std::vector<std::string> left;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
      if (fs::exists(base.string() + suffix)) left.push_back(suffix);
    EXPECT_EQ(left, c.left) << c.what;
    (void)remove_tree(root);
  }
}

// The first database command, here db_close, deletes an import-files folder left from before.
TEST(DbOpen, FirstDatabaseCommandClearsStagedLeftovers) {
  Host h;
  fs::create_directories(h.data() / "import-files");
  write_file(h.data() / "import-files" / "old.enc", "x");
  h.ok("db_close");
  EXPECT_FALSE(fs::exists(h.data() / "import-files"));
}

TEST(DbOpen, PoisonedLockAnswersIoForEveryCommand) {
  Host h;
  h.states().db.poison();
  const std::pair<const char*, Json> calls[] = {
      {"db_open", Json::object()},
      {"db_close", Json::object()},
      {"db_first", query("SELECT 1")},
      {"db_all", query("SELECT 1")},
      {"db_run", query("SELECT 1")},
      {"db_exec", {{"sql", "SELECT 1"}}},
      {"db_transaction", {{"action", "begin"}}},
      {"db_import_begin", {{"snapshotFor", nullptr}}},
      {"db_import_commit", Json::object()},
      {"db_import_abort", Json::object()},
  };
  // Every database command checks the lock before doing anything else, and each answers the same
  // io error.
  for (const auto& [name, args] : calls)
    EXPECT_EQ(h.fail(name, args), error_of("io", "The database lock was poisoned")) << name;
  // No body ran: nothing was created and no key was made.
  EXPECT_FALSE(fs::exists(h.data() / "vault.sqlite.importing"));
  EXPECT_EQ(h.fakes().keys.writes(), 0u);
}

// Outside an import, writing commands answer read-only and reads answer no-database, whatever the
// SQL or parameters. db_transaction checks its action word, case included, before it checks the
// connection.
TEST(Commands, ConnectionChoiceOutsideAnImport) {
  Host h;
  const char* ro = "read-only";
  EXPECT_EQ(h.fail("db_run", query("SELECT 1"))["code"], ro);
  EXPECT_EQ(h.fail("db_exec", {{"sql", "SELECT 1"}})["code"], ro);
  EXPECT_EQ(h.fail("db_transaction", {{"action", "begin"}})["code"], ro);
  // The action is checked before the connection.
  EXPECT_EQ(h.fail("db_transaction", {{"action", "BEGIN"}}), error_of("sqlite", "Unknown transaction action BEGIN"));
  EXPECT_EQ(h.fail("db_first", query("SELECT 1"))["code"], "no-database");
  // With no import, db_run refuses before it looks at its parameters or its SQL.
  EXPECT_EQ(h.fail("db_run", query("SELEC ?", Json::parse(R"([[1]])")))["code"], ro);
  EXPECT_EQ(h.fail("db_run", query("SELECT ?", Json::parse(R"([{"stagedFile":"../x.enc"}])")))["code"], ro);
  EXPECT_EQ(h.fail("db_exec", {{"sql", "SELEC"}})["code"], ro);
  EXPECT_EQ(h.fail("db_all", query("SELEC ?", Json::parse(R"([[1]])")))["code"], "no-database");
}

TEST(RowJson, ValuesByStorageClass) {
  ImportHost h;
  struct Case {
    std::string sql;
    std::string expected;  // the rows as JSON text, members in the order sent
  };
  // Duplicate column names keep the last value. Infinities become null. Reals keep a decimal point
  // or an exponent. Blobs become Base64. Each invalid UTF-8 sequence in text becomes U+FFFD, and
  // an embedded NUL survives.
  const Case cases[] = {
      {"SELECT 1 AS b, 2 AS a, 3 AS B", R"([{"B":3,"a":2,"b":1}])"},
      {"SELECT 1 AS x, 2 AS x", R"([{"x":2}])"},
      {"SELECT 9223372036854775807 AS max, -9223372036854775808 AS min",
       R"([{"max":9223372036854775807,"min":-9223372036854775808}])"},
      {"SELECT 9e999 AS inf, -9e999 AS ninf, 0.1 AS r, 1.0 AS one, 1e300 AS big",
       R"([{"big":1e+300,"inf":null,"ninf":null,"one":1.0,"r":0.1}])"},
      {"SELECT x'' AS e, x'00ff10' AS b, x'666f6f62' AS f", R"([{"b":"AP8Q","e":"","f":"Zm9vYg=="}])"},
      {"SELECT 'a' || char(0) || 'b' AS t", R"([{"t":"a\u0000b"}])"},
      {"SELECT CAST(x'61ff62' AS TEXT) AS t, CAST(x'e282' AS TEXT) AS u, CAST(x'f0908041' AS TEXT) AS v",
       R"([{"t":"a\ufffdb","u":"\ufffd","v":"\ufffdA"}])"},
      {"SELECT NULL AS n, 'é' AS s", R"([{"n":null,"s":"é"}])"},
      {"SELECT 1 WHERE 0", "[]"},
      {"SELECT 1 AS n UNION ALL SELECT 2 ORDER BY 1", R"([{"n":1},{"n":2}])"},
  };
  for (const auto& c : cases) {
    Json rows = h.all(c.sql);
    // Compare the text the page receives, not only the values.
    EXPECT_EQ(rows.dump(-1, ' ', false, Json::error_handler_t::strict), Json::parse(c.expected).dump()) << c.sql;
  }
  // db_first answers null for no rows, and otherwise the first row only.
  EXPECT_EQ(h.ok("db_first", query("SELECT 1 WHERE 0")), nullptr);
  EXPECT_EQ(h.ok("db_first", query("SELECT 1 AS n UNION ALL SELECT 2")), Json({{"n", 1}}));
}

TEST(Binding, JsonParametersBecomeSqlValues) {
  ImportHost h;
  struct Case {
    std::string params;  // JSON text, as the page sends it
    std::string type, value;
  };
  // Booleans bind as 0 or 1. Integers that fit signed 64 bits bind as integers, and anything
  // larger as a real. Strings bind as text, NUL bytes and the word NaN included.
  const Case cases[] = {
      {"[true]", "integer", "1"},
      {"[false]", "integer", "0"},
      {"[null]", "null", ""},
      {"[1.0]", "real", "1.0"},
      {"[9223372036854775807]", "integer", "9223372036854775807"},
      {"[-9223372036854775808]", "integer", "-9223372036854775808"},
      {"[9223372036854775808]", "real", "9.22337203685478e+18"},
      {"[18446744073709551615]", "real", "1.84467440737096e+19"},
      {"[123456789012345678901234567890]", "real", "1.23456789012346e+29"},
      {"[1e300]", "real", "1.0e+300"},
      {"[\"NaN\"]", "text", "NaN"},
      {"[\"\"]", "text", ""},
      {"[\"a\\u0000b\"]", "text", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    auto rows = h.all("SELECT typeof(?1) AS t, CAST(?1 AS TEXT) AS v", Json::parse(c.params));
    ASSERT_EQ(rows.size(), 1u) << c.params;
    EXPECT_EQ(rows[0]["t"], c.type) << c.params;
    // CAST of NULL is NULL, so v is compared only for non-null types.
    if (c.type != "null") EXPECT_EQ(rows[0]["v"], c.value) << c.params;
  }
  // db_all and db_first refuse arrays and objects. A stagedFile object counts as an object here,
  // since staged files bind only in db_run.
  for (const char* bad : {R"([[1]])", R"([{}])", R"([{"a":1}])", R"([{"stagedFile":"a.enc"}])"}) {
    EXPECT_EQ(h.fail("db_all", query("SELECT ?", Json::parse(bad))), error_of("sqlite", kScalars)) << bad;
    EXPECT_EQ(h.fail("db_first", query("SELECT ?", Json::parse(bad))), error_of("sqlite", kScalars)) << bad;
  }
}

TEST(Statements, RefusalsAndEngineErrors) {
  ImportHost h;
  h.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT UNIQUE)");
  struct Case {
    std::string command, sql, params;
    Json expected;
  };
  // The count error is this prefix followed by what was passed and what the statement needs.
  const std::string wrong = "Wrong number of parameters passed to query. Got ";
  const Case cases[] = {
      {"db_all", "SELEC 1", "[]", error_of("sqlite", "near \"SELEC\": syntax error in SELEC 1 at offset 0")},
      {"db_all", "SELECT nope FROM t", "[]",
       error_of("sqlite", "no such column: nope in SELECT nope FROM t at offset 7")},
      // An error in the SQL wins over an error in a parameter.
      {"db_all", "SELEC ?", "[[1]]", error_of("sqlite", "near \"SELEC\": syntax error in SELEC ? at offset 0")},
      // db_run converts its parameters first, so there a parameter error wins.
      {"db_run", "SELEC ?", "[[1]]", error_of("sqlite", kScalars)},
      {"db_run", "SELEC ?", R"([{"stagedFile":"a_b.enc"}])", error_of("import", "That isn't a file an import writes.")},
      {"db_all", "SELECT 1; SELECT 2", "[]", error_of("sqlite", "Multiple statements provided")},
      {"db_all", "SELECT 1; SELEC 2", "[]", error_of("sqlite", "near \"SELEC\": syntax error in  SELEC 2 at offset 1")},
      {"db_run", "INSERT INTO t (v) VALUES ('a'); INSERT INTO t (v) VALUES ('b')", "[]",
       error_of("sqlite", "Multiple statements provided")},
      {"db_run", "SELECT ?, ?", "[1]", error_of("sqlite", wrong + "1, needed 2")},
      {"db_run", "SELECT ?, ?", "[1,2,3]", error_of("sqlite", wrong + "3, needed 2")},
      {"db_run", "SELECT ?, ?", "[1,2,3,4]", error_of("sqlite", wrong + "3, needed 2")},
      {"db_all", "SELECT 1", "[1]", error_of("sqlite", wrong + "1, needed 0")},
      {"db_run", "SELECT 1", "[]", error_of("sqlite", "Execute returned results - did you mean to call query?")},
      {"db_run", "INSERT INTO t (id, v) VALUES (1, 'x')", "[]", Json()},
      {"db_run", "INSERT INTO t (id, v) VALUES (2, 'x')", "[]", error_of("sqlite", "UNIQUE constraint failed: t.v")},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.command, query(c.sql, Json::parse(c.params)));
    if (c.expected.is_null()) {
      EXPECT_TRUE(r.ok) << c.sql << " " << r.json.dump();
    } else {
      EXPECT_FALSE(r.ok) << c.sql;
      EXPECT_EQ(r.json, c.expected) << c.sql;
    }
  }
  // Trailing semicolons, blanks and comments are one statement; db_exec runs a batch.
  EXPECT_EQ(h.all("SELECT 1 AS a; -- done\n ;"), Json::parse(R"([{"a":1}])"));
  h.exec("INSERT INTO t (v) VALUES ('m'); INSERT INTO t (v) VALUES ('n');");
  EXPECT_EQ(h.all("SELECT v FROM t WHERE v IN ('m','n') ORDER BY v"), Json::parse(R"([{"v":"m"},{"v":"n"}])"));
  // An empty batch succeeds.
  h.exec("");
  // A failing batch keeps what ran before the failure.
  EXPECT_EQ(h.fail("db_exec", {{"sql", "INSERT INTO t (v) VALUES ('p'); INSERT INTO t (v) VALUES ('p');"}}),
            error_of("sqlite", "UNIQUE constraint failed: t.v"));
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM t WHERE v = 'p'"), Json::parse(R"([{"n":1}])"));
}

TEST(Statements, RunResultAndTransactions) {
  ImportHost h;
  h.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v)");
  EXPECT_EQ(h.run_sql("INSERT INTO t (v) VALUES (?)", {"a"}), Json({{"lastInsertRowId", 1}, {"changes", 1}}));
  h.run_sql("INSERT INTO t (v) VALUES (?)", {"b"});
  // lastInsertRowId is still the last insert's row id after an UPDATE, while changes counts the
  // two rows the UPDATE touched.
  EXPECT_EQ(h.run_sql("UPDATE t SET v = 'c'"), Json({{"lastInsertRowId", 2}, {"changes", 2}}));
  h.ok("db_transaction", {{"action", "begin"}});
  h.run_sql("DELETE FROM t");
  h.ok("db_transaction", {{"action", "rollback"}});
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":2}])"));
  h.ok("db_transaction", {{"action", "begin"}});
  // Only one transaction may be open at a time, and the engine's own error is passed through.
  EXPECT_EQ(h.fail("db_transaction", {{"action", "begin"}}),
            error_of("sqlite", "cannot start a transaction within a transaction"));
  h.ok("db_transaction", {{"action", "commit"}});
}

TEST(StagedFiles, BoundAsTextThenDeletedOnlyAfterSuccess) {
  ImportHost h;
  h.exec("CREATE TABLE d (id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
  auto stage = [&](const std::string& name, const std::string& content) {
    auto r = h.call_raw("import_stage_write", Bytes(content.begin(), content.end()), {{"qz-name", name}});
    ASSERT_TRUE(r.ok) << r.json.dump();
  };
  fs::path staged = h.data() / "import-files";
  // The literal becomes a std::string at its first NUL, so the staged content is hello, which is
  // what the row shows below.
  stage("doc-1.enc", "hello\0world");

  // A failed statement keeps the file, so it can be bound again.
  h.run_sql("INSERT INTO d (id, body) VALUES (1, 'x')");
  EXPECT_EQ(h.fail("db_run", query("INSERT INTO d (id, body) VALUES (1, ?)", {{{"stagedFile", "doc-1.enc"}}}))["code"],
            "sqlite");
  EXPECT_TRUE(fs::exists(staged / "doc-1.enc"));
  h.run_sql("INSERT INTO d (id, body) VALUES (2, ?)", {{{"stagedFile", "doc-1.enc"}}});
  // A successful run consumes the staged file.
  EXPECT_FALSE(fs::exists(staged / "doc-1.enc"));
  EXPECT_EQ(h.all("SELECT body FROM d WHERE id = 2"), Json::parse(R"([{"body":"hello"}])"));

  stage("bad-utf8.enc", "\xff\xfe");
  stage("ok.enc", "fine");
  fs::create_directories(staged);
  // A symlink and a FIFO are staged under .enc names. Both are refused with io, like a missing
  // file.
  fs::create_symlink(staged / "ok.enc", staged / "link.enc");
  ASSERT_EQ(::mkfifo((staged / "fifo.enc").c_str(), 0600), 0);
  struct Case {
    Json param;
    std::string code, message;  // empty message: any
  };
  const Case cases[] = {
      {{{"stagedFile", "../x.enc"}}, "import", "That isn't a file an import writes."},
      {{{"stagedFile", "a_b.enc"}}, "import", "That isn't a file an import writes."},
      {{{"stagedFile", "bad-utf8.enc"}}, "import", "A staged file isn't text."},
      {{{"stagedFile", "missing.enc"}}, "io", ""},
      {{{"stagedFile", "link.enc"}}, "io", ""},
      {{{"stagedFile", "fifo.enc"}}, "io", ""},
      {{{"stagedFile", 5}}, "sqlite", kScalars},
      {{{"stagedFile", "ok.enc"}, {"more", 1}}, "sqlite", kScalars},
  };
  for (const auto& c : cases) {
    // The good file first: it must survive the failure of a later parameter.
    auto e = h.fail("db_run", query("INSERT INTO d (body) VALUES (? || ?)", {{{"stagedFile", "ok.enc"}}, c.param}));
    EXPECT_EQ(e["code"], c.code) << c.param.dump();
    if (!c.message.empty()) EXPECT_EQ(e["message"], c.message) << c.param.dump();
    EXPECT_TRUE(fs::exists(staged / "ok.enc")) << c.param.dump();
  }
  // Only rows 1 and 2 exist, so no failing case inserted a row.
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM d"), Json::parse(R"([{"n":2}])"));
}

TEST(SafeForms, PageSqlCannotReachOtherFilesOrTheKey) {
  ImportHost h;
  h.exec("CREATE TABLE t (x)");
  fs::path outside = h.root() / "outside.sqlite";
  const std::string refused[] = {
      "ATTACH DATABASE '" + outside.string() + "' AS other",
      "VACUUM INTO '" + outside.string() + "'",
      "PRAGMA key = 'x'",
      "PRAGMA rekey = 'x'",
      "PRAGMA hexrekey = '00'",
      "PRAGMA cipher_compatibility = 3",
      "PRAGMA Cipher_Page_Size = 1024",
      "PRAGMA kdf_iter = 1",
      "SELECT load_extension('x')",
  };
  auto check = [&](const char* where) {
    for (const auto& sql : refused) {
      auto r = h.call("db_all", query(sql));
      EXPECT_FALSE(r.ok) << where << ": " << sql;
      // db_exec is also tried while an import is active, since outside an import it already
      // answers read-only.
      if (h.states().db.lock()->get()->import) {
        auto e = h.call("db_exec", {{"sql", sql}});
        EXPECT_FALSE(e.ok) << where << ": " << sql;
      }
    }
    // None of the refused statements may have created the outside file.
    EXPECT_FALSE(fs::exists(outside)) << where;
  };
  check("import connection");
  h.ok("db_import_commit");
  check("live connection");
  // The table survives both rounds with no rows added.
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":0}])"));
}

TEST(SafeForms, WritesOnTheLiveVaultAreReadOnly) {
  ImportHost h;
  h.exec("CREATE TABLE t (x)");
  h.ok("db_import_commit");
  for (const char* sql : {"INSERT INTO t VALUES (1)", "CREATE TABLE u (y)", "DELETE FROM t"})
    EXPECT_EQ(h.fail("db_all", query(sql)), error_of("read-only", kReadOnlyMsg)) << sql;
}

TEST(SafeForms, PrivateModesWhateverTheUmask) {
  // With umask 0, created files get exactly the modes requested, so 0700 and 0600 below must come
  // from modes the code sets itself.
  mode_t old = ::umask(0);
  {
    ImportHost h;
    h.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    auto r = h.call_raw("import_stage_write", Bytes{'a'}, {{"qz-name", "a.enc"}});
    EXPECT_TRUE(r.ok);
    h.ok("db_import_commit");
    // A second import, named for a snapshot, creates the snapshots folder and stages a file again.
    h.ok("db_import_begin", {{"snapshotFor", "v1"}});
    r = h.call_raw("import_stage_write", Bytes{'a'}, {{"qz-name", "a.enc"}});
    EXPECT_TRUE(r.ok);
    struct stat st {};
    for (const fs::path& p : {h.data(), h.data() / "import-files", h.data() / "snapshots"}) {
      ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    std::vector<fs::path> files = {h.data() / "vault.sqlite", h.data() / "vault.sqlite.importing",
                                   h.data() / "import-files" / "a.enc"};
    for (const auto& e : fs::directory_iterator(h.data() / "snapshots")) files.push_back(e.path());
    // Expects four files: the vault, the import database, the staged file and one snapshot.
    EXPECT_EQ(files.size(), 4u);
    for (const auto& p : files) {
      ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
  }
  ::umask(old);
}

// The vault file is what the phone's engine settings make: an independent
// decryption of page 1 with the raw key checks the cipher, the HMAC and the layout.
TEST(VaultFormat, RawKeyFourKPagesHmacSha512) {
  ImportHost h;
  // randomblob(10000) spans several 4096-byte pages, so the file is larger than page 1.
  h.exec("CREATE TABLE t (x); INSERT INTO t VALUES (randomblob(10000));");
  h.ok("db_import_commit");
  auto stored = h.fakes().keys.read(vault::kKeyService, vault::kKeyUser);
  ASSERT_TRUE(stored && stored->has_value());
  const SecureBytes& key = **stored;
  ASSERT_EQ(key.size(), 32u);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((h.data() / "vault.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // SQLCipher treats the x'hex' form as a raw key and uses the 32 bytes without key derivation.
  std::string keytext = "x'" + hex_lower(ByteView(key.data(), key.size())) + "'";
  ASSERT_EQ(sqlite3_key_v2(db, "main", keytext.data(), static_cast<int>(keytext.size())), SQLITE_OK);
  auto pragma = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sql;
    std::string out;
    if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  };
  EXPECT_EQ(pragma("PRAGMA cipher_version"), "4.14.0 community");
  EXPECT_EQ(pragma("SELECT sqlite_version()"), "3.51.3");
  EXPECT_EQ(pragma("PRAGMA cipher_page_size"), "4096");
  EXPECT_EQ(pragma("PRAGMA cipher_hmac_algorithm"), "HMAC_SHA512");
  EXPECT_EQ(pragma("PRAGMA cipher_provider"), "openssl");
  EXPECT_EQ(pragma("SELECT count(*) FROM t"), "1");
  sqlite3_close_v2(db);

  std::string file = testing::read_file(h.data() / "vault.sqlite");
  ASSERT_GT(file.size(), 4096u);
  // The file size must be a whole number of 4096-byte pages.
  EXPECT_EQ(file.size() % 4096, 0u);
  // A plain SQLite file starts with this header text. An encrypted file starts with its salt
  // instead.
  EXPECT_NE(file.compare(0, 15, "SQLite format 3"), 0);
  EXPECT_TRUE(vault_format_page1_ok(ByteView(key.data(), key.size()), as_bytes(file)));
}

}  // namespace
}  // namespace corvinhall

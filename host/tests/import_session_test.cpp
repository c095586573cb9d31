/*
 * Drives vault imports end to end through a test Host that runs commands by name. db_import_begin
 * makes and stores a 32-byte key if none is stored, snapshots a live vault under the given id, and
 * opens the working copy vault.sqlite.importing, which queries then reach. db_import_commit
 * renames that copy over vault.sqlite, after which the live vault answers writes with read-only,
 * and db_import_abort leaves the live file byte for byte. Staged files under import-files are
 * cleared when a session ends. The snapshot functions are also tested alone, and a forked child
 * killed mid-import shows that the next open finds the old vault or the new one, whole.
 */
#include "vault/import_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "test_support.h"
#include "vault/snapshots.h"
#include "vault_fixture.h"

namespace corvinhall {
namespace {

using testing::error_of;
using testing::Host;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;
using vault::u128;

// The answer begin gives for a refused snapshot id, which happens only when there is a live vault
// to snapshot.
const char* kNotVaultId = "That isn't a vault id.";

using testing::query;

// Answers the key the fake store holds, or an empty buffer when the read failed or nothing is
// stored, so callers can check its size.
SecureBytes stored_key(Host& h) {
  auto k = h.fakes().keys.read(vault::kKeyService, vault::kKeyUser);
  if (!k || !k->has_value()) return SecureBytes();
  return std::move(**k);
}

// snapshotFor names the id a snapshot of the live vault is filed under; it defaults to null.
void begin(Host& h, Json snapshot_for = nullptr) {
  h.ok("db_import_begin", {{"snapshotFor", std::move(snapshot_for)}});
}

// A live vault with one table t holding `rows`.
void make_vault(Host& h, int rows) {
  // First session on this Host: with no live vault the working copy starts empty, and the commit
  // makes it the live vault.
  begin(h);
  h.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
  for (int i = 0; i < rows; ++i) h.run_sql("INSERT INTO t (v) VALUES (?)", {"row" + std::to_string(i)});
  h.ok("db_import_commit");
}

// The error_code overload turns a missing snapshots folder into an empty list rather than an
// exception; sorting gives a stable order to compare against.
std::vector<std::string> snapshot_names(const fs::path& data) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "snapshots", ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ImportSession, ScriptedImportThenReadOnlyLiveVault) {
  Host h;
  // The key store is untouched until a session begins.
  EXPECT_EQ(h.fakes().keys.writes(), 0u);
  // With no live vault the snapshot id goes unused, so no snapshots folder appears.
  begin(h, "ignored-without-a-vault");
  EXPECT_EQ(h.fakes().keys.writes(), 1u);
  EXPECT_EQ(stored_key(h).size(), 32u);
  EXPECT_FALSE(fs::exists(h.data() / "snapshots"));

  h.exec("CREATE TABLE items (id TEXT PRIMARY KEY, body TEXT NOT NULL, n INTEGER)");
  // Staged files arrive as raw bodies named by the qz-name header.
  auto staged = h.call_raw("import_stage_write", Bytes{'d', 'o', 'c'}, {{"qz-name", "item-1.enc"}});
  ASSERT_TRUE(staged.ok);
  h.ok("db_transaction", {{"action", "begin"}});
  // A stagedFile object binds the staged file's content, so row a's body becomes doc; the true in
  // row b is stored as 1.
  h.run_sql("INSERT INTO items VALUES (?, ?, ?)", {"a", Json{{"stagedFile", "item-1.enc"}}, 1});
  h.run_sql("INSERT INTO items VALUES (?, ?, ?)", {"b", "plain", true});
  h.ok("db_transaction", {{"action", "commit"}});
  // Staged files of the session are cleared with it.
  staged = h.call_raw("import_stage_write", Bytes{'x'}, {{"qz-name", "left.enc"}});
  ASSERT_TRUE(staged.ok);
  h.ok("db_import_commit");
  EXPECT_FALSE(fs::exists(h.data() / "import-files"));
  EXPECT_FALSE(fs::exists(h.data() / "vault.sqlite.importing"));

  EXPECT_EQ(h.all("SELECT * FROM items ORDER BY id"),
            Json::parse(R"([{"body":"doc","id":"a","n":1},{"body":"plain","id":"b","n":1}])"));
  // Read-only holds for db_all as well as db_run, so a write cannot slip in through the query
  // command.
  EXPECT_EQ(h.fail("db_all", query("INSERT INTO items VALUES ('c', 'x', 0)"))["code"], "read-only");
  EXPECT_EQ(h.fail("db_run", query("INSERT INTO items VALUES ('c', 'x', 0)"))["code"], "read-only");
  EXPECT_EQ(h.ok("db_open"), Json({{"exists", true}}));

  // An aborted session leaves the live vault byte for byte.
  std::string before = read_file(h.data() / "vault.sqlite");
  // With a live vault, begin first copies it into the snapshots folder under vault-1; the delete
  // below touches only the working copy.
  begin(h, "vault-1");
  h.exec("DELETE FROM items; CREATE TABLE more (x);");
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM items"), Json::parse(R"([{"n":0}])"));
  h.ok("db_import_abort");
  EXPECT_EQ(read_file(h.data() / "vault.sqlite"), before);
  EXPECT_FALSE(fs::exists(h.data() / "vault.sqlite.importing"));
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM items"), Json::parse(R"([{"n":2}])"));
  // The second begin found the stored key and wrote none.
  EXPECT_EQ(h.fakes().keys.writes(), 1u);
  auto snaps = snapshot_names(h.data());
  ASSERT_EQ(snaps.size(), 1u);
  // The single snapshot holds the live vault exactly as it was before this session.
  EXPECT_EQ(read_file(h.data() / "snapshots" / snaps[0]), before);
}

TEST(ImportSession, RefusalsKeepTheSessionOrTheVault) {
  Host h;
  make_vault(h, 3);
  // Nothing to finish or abort: the staging folder is cleared all the same.
  for (const char* name : {"db_import_commit", "db_import_abort"}) {
    // A stray staged file before each call shows the folder is cleared even when there is no
    // session.
    ASSERT_TRUE(h.call_raw("import_stage_write", Bytes{'x'}, {{"qz-name", "stray.enc"}}).ok);
    auto r = h.call(name);
    if (std::string(name) == "db_import_commit") EXPECT_EQ(r.json, error_of("import", "There's no import to finish."));
    else EXPECT_TRUE(r.ok) << r.json.dump();
    EXPECT_FALSE(fs::exists(h.data() / "import-files")) << name;
  }
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":3}])"));

  // A staging folder that cannot be cleared stops begin before its body runs.
  ASSERT_TRUE(h.call_raw("import_stage_write", Bytes{'x'}, {{"qz-name", "held.enc"}}).ok);
  {
    test::Unremovable stuck(h.data() / "import-files", h.data() / "import-files" / "held.enc");
    if (stuck.ok()) {
      // Unremovable keeps held.enc from being deleted. stuck.ok() is false where that cannot be
      // set up, and then these checks are skipped.
      auto e = h.fail("db_import_begin");
      EXPECT_EQ(e["code"], "io");
      // The io message carries the operating system's error number.
      EXPECT_NE(e["message"].get<std::string>().find("(os error "), std::string::npos) << e;
      // begin failed before it set up a session or a working copy.
      EXPECT_FALSE(h.states().db.lock()->get()->import);
      EXPECT_FALSE(fs::exists(h.data() / "vault.sqlite.importing"));
    }
  }

  begin(h);
  ASSERT_TRUE(h.call_raw("import_stage_write", Bytes{'x'}, {{"qz-name", "a.enc"}}).ok);
  // The refused begin still clears the staging folder, as the missing a.enc shows.
  EXPECT_EQ(h.fail("db_import_begin"), error_of("import", "An import is already running."));
  EXPECT_FALSE(fs::exists(h.data() / "import-files" / "a.enc"));
  // The open session is found before the key store is asked.
  h.fakes().keys.fail_with(shell::KeyStore::Error{shell::KeyStore::Failure::Unavailable, "locked"});
  EXPECT_EQ(h.fail("db_import_begin"), error_of("import", "An import is already running."));
  // Puts the fake key store back to answering normally.
  h.fakes().keys.fail_with(std::nullopt);
  // Four rows now: three from make_vault and one inserted in the session.
  h.run_sql("INSERT INTO t (v) VALUES ('in session')");

  // A commit with an open transaction would roll it back and make a partial copy live.
  h.ok("db_transaction", {{"action", "begin"}});
  h.run_sql("INSERT INTO t (v) VALUES ('in transaction')");
  // The refusal leaves the transaction open with its row in place: 5 rows.
  EXPECT_EQ(h.fail("db_import_commit"), error_of("import", vault::kTransactionStillOpen));
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":5}])"));
  h.ok("db_transaction", {{"action", "commit"}});
  // Once the transaction is committed the import commits, and the live vault keeps all 5 rows.
  h.ok("db_import_commit");
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":5}])"));

  // Abort with nothing open, twice.
  EXPECT_EQ(h.ok("db_import_abort"), nullptr);
  EXPECT_EQ(h.ok("db_import_abort"), nullptr);
}

TEST(ImportSession, VaultIdsAreCheckedOnlyWhenThereIsAVaultToSnapshot) {
  Host h;
  // Empty, 65 characters, an underscore, a slash, a parent path and a non-ASCII letter.
  const Json bad_ids[] = {Json(""), Json(std::string(65, 'a')), Json("a_b"), Json("a/b"), Json("../x"), Json("é")};
  // No live vault: nothing to snapshot, so no id is refused and an empty keyed copy is made.
  for (const Json& bad : bad_ids) {
    EXPECT_EQ(h.ok("db_import_begin", {{"snapshotFor", bad}}), nullptr) << bad;
    // No rows in sqlite_master means the working copy is a new, empty database.
    EXPECT_EQ(h.all("SELECT count(*) AS n FROM sqlite_master"), Json::parse(R"([{"n":0}])")) << bad;
    h.ok("db_import_abort");
  }
  EXPECT_FALSE(fs::exists(h.data() / "snapshots"));
  // One committed row makes a live vault, and from then on the same ids are checked.
  make_vault(h, 1);
  for (const Json& bad : bad_ids) {
    EXPECT_EQ(h.fail("db_import_begin", {{"snapshotFor", bad}}), error_of("import", kNotVaultId)) << bad;
    EXPECT_FALSE(fs::exists(h.data() / "vault.sqlite.importing")) << bad;
    // A refused id stops begin before any working copy or session exists.
    EXPECT_FALSE(h.states().db.lock()->get()->import) << bad;
  }
  EXPECT_TRUE(snapshot_names(h.data()).empty());
  // 64 characters are accepted where 65 were not.
  begin(h, std::string(64, 'Z'));
  h.ok("db_import_abort");
  begin(h, "new-vault");
  h.ok("db_import_abort");
  auto names = snapshot_names(h.data());
  ASSERT_EQ(names.size(), 2u);
  // Sorted, the uppercase id comes first; each name starts with its id and a dash.
  EXPECT_EQ(names[0].rfind("ZZZZ", 0), 0u);
  EXPECT_EQ(names[1].rfind("new-vault-", 0), 0u);
  // Id, dash, a 13-digit number and the 7 characters of .sqlite; snapshot numbers are padded to 13
  // digits, as the Snapshots tests show.
  EXPECT_EQ(names[1].size(), std::string("new-vault-").size() + 13 + 7);
}

TEST(ImportSession, KeyIsStoredBeforeAnyFileAndKeptAfterAFailure) {
  // A key store that finds no key and fails every write, to show that begin stops before making
  // any file when no key can be stored.
  struct FailingWrite : shell::KeyStore {
    Result<std::optional<SecureBytes>, Error> read(std::string_view, std::string_view) override {
      return std::optional<SecureBytes>();
    }
    Result<void, Error> write(std::string_view, std::string_view, const SecureBytes&) override {
      return err(Error{Failure::Unavailable, "locked"});
    }
  } failing;
  fs::path root = testing::make_temp_dir();
  vault::DbRecord db;
  db.dir = root / "data";
  vault::KeyringKeyStore keys(failing);
  // Calls begin's body directly with a DbRecord whose folder does not exist yet.
  auto r = vault::db_import_begin_body(db, keys, std::nullopt, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "keyring-unavailable");
  // The data folder was never made, so storing the key comes before any file.
  EXPECT_FALSE(fs::exists(db.dir));
  (void)remove_tree(root);

  // A key made by a begin that then fails stays stored, and the next begin uses it.
  {
    Host h;
    fs::create_directories(h.data().parent_path());
    // A file where the data folder belongs makes begin fail with io after the key has already been
    // written.
    write_file(h.data(), "a file where the data folder belongs");
    EXPECT_EQ(h.fail("db_import_begin")["code"], "io");
    EXPECT_EQ(h.fakes().keys.writes(), 1u);
    SecureBytes first = stored_key(h);
    ASSERT_EQ(first.size(), 32u);
    fs::remove(h.data());
    begin(h);
    // The second begin reuses the stored key: still one write, and the same bytes.
    EXPECT_EQ(h.fakes().keys.writes(), 1u);
    SecureBytes second = stored_key(h);
    EXPECT_EQ(hex_lower(ByteView(second.data(), second.size())), hex_lower(ByteView(first.data(), first.size())));
  }

  // A stored key that does not open the live vault: the working copy goes again.
  Host h;
  make_vault(h, 1);
  // Overwrites the stored key with another 32-byte value, one that does not open the vault.
  ASSERT_TRUE(h.fakes().keys.write(vault::kKeyService, vault::kKeyUser, SecureBytes(32)));
  // Closing means the next begin must reopen the live vault with the stored key.
  h.ok("db_close");
  // wrong-key, leaving no working copy and no session.
  EXPECT_EQ(h.fail("db_import_begin")["code"], "wrong-key");
  EXPECT_FALSE(fs::exists(h.data() / "vault.sqlite.importing"));
  EXPECT_FALSE(h.states().db.lock()->get()->import);
}

TEST(ImportSession, FailedCommitLeavesTheOldVaultForTheNextOpen) {
  Host h;
  make_vault(h, 2);
  begin(h);
  h.run_sql("INSERT INTO t (v) VALUES ('new')");
  // A directory in the way of the rename.
  fs::rename(h.data() / "vault.sqlite", h.root() / "moved.sqlite");
  // vault.sqlite is replaced by a non-empty directory, which the rename of the working copy cannot
  // replace.
  fs::create_directories(h.data() / "vault.sqlite" / "blocker");
  // The commit fails with io and leaves no database open.
  EXPECT_EQ(h.fail("db_import_commit")["code"], "io");
  EXPECT_EQ(h.fail("db_all", query("SELECT 1"))["code"], "no-database");
  fs::remove_all(h.data() / "vault.sqlite");
  // With the old vault back, db_open finds it, the working copy is gone, and the session's row is
  // lost: 2 rows.
  fs::rename(h.root() / "moved.sqlite", h.data() / "vault.sqlite");
  EXPECT_EQ(h.ok("db_open"), Json({{"exists", true}}));
  EXPECT_FALSE(fs::exists(h.data() / "vault.sqlite.importing"));
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":2}])"));
}

TEST(ImportSession, CommitWhoseReopenFailsKeepsTheNewVault) {
  Host h;
  make_vault(h, 1);
  begin(h);
  h.run_sql("INSERT INTO t (v) VALUES ('new')");
  // The key store fails only for the reopen that follows the rename.
  h.fakes().keys.fail_with(shell::KeyStore::Error{shell::KeyStore::Failure::Unavailable, "locked"});
  EXPECT_EQ(h.fail("db_import_commit")["code"], "keyring-unavailable");
  // The rename already happened: no working copy remains and nothing is open.
  EXPECT_FALSE(fs::exists(h.data() / "vault.sqlite.importing"));
  EXPECT_EQ(h.fail("db_all", query("SELECT 1"))["code"], "no-database");
  h.fakes().keys.fail_with(std::nullopt);
  EXPECT_EQ(h.ok("db_open"), Json({{"exists", true}}));
  // With the store answering again, db_open reaches the new vault and its 2 rows.
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":2}])"));
}

// The data folder stops resolving between the body and the clearing of the
// staging folder: its error replaces the body's answer, whose work stays.
TEST(ImportSession, EndingWithNoDataFolderAnswersIoButKeepsTheBodysWork) {
  for (const char* name : {"db_import_commit", "db_import_abort"}) {
    Host h;
    make_vault(h, 1);
    begin(h);
    h.run_sql("INSERT INTO t (v) VALUES ('new')");
    ASSERT_TRUE(h.call_raw("import_stage_write", Bytes{'x'}, {{"qz-name", "kept.enc"}}).ok);
    std::string before = read_file(h.data() / "vault.sqlite");

    // call_without_data_folder makes resolving the data folder fail with unknown path, after the
    // body has run.
    auto r = h.call_without_data_folder({name, Json::object(), {}, "main"});
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.json, error_of("io", "unknown path")) << name;

    EXPECT_FALSE(h.states().db.lock()->get()->import) << name;
    EXPECT_FALSE(fs::exists(h.data() / "vault.sqlite.importing")) << name;
    // Commit has replaced the live file; abort has left it as it was.
    EXPECT_EQ(read_file(h.data() / "vault.sqlite") != before, std::string(name) == "db_import_commit") << name;
    // The staging folder stays, since its path could not be resolved to clear it.
    EXPECT_TRUE(fs::exists(h.data() / "import-files" / "kept.enc")) << name;
  }
}

TEST(ImportSession, QueriesFollowTheSessionAndTheLiveConnection) {
  Host h;
  make_vault(h, 1);
  begin(h);
  h.run_sql("INSERT INTO t (v) VALUES ('session')");
  // Closing during a session drops the connection; the working copy stays on disk.
  h.ok("db_close");
  // db_open while the session runs keeps the working copy.
  EXPECT_EQ(h.ok("db_open"), Json({{"exists", true}}));
  EXPECT_TRUE(fs::exists(h.data() / "vault.sqlite.importing"));
  // 2 rows: queries reach the working copy with the session's insert.
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":2}])"));
  h.ok("db_import_abort");
  // Abort returns queries to the live vault and its single row.
  EXPECT_EQ(h.all("SELECT count(*) AS n FROM t"), Json::parse(R"([{"n":1}])"));
}

TEST(Snapshots, NumberTextAndEntries) {
  struct Num {
    u128 value;
    std::string text;
  };
  // Built in u128 because 10^23 does not fit in 64 bits.
  const u128 big = static_cast<u128>(10000000000000000000ull) * 10000;  // 10^23
  // Numbers are written with at least 13 digits, zero-padded, and longer ones in full.
  const Num nums[] = {{0, "0000000000000"},
                      {5, "0000000000005"},
                      {1734000000000, "1734000000000"},
                      {12345678901234, "12345678901234"},
                      {big - 1, "99999999999999999999999"}};
  for (const auto& n : nums) EXPECT_EQ(vault::snapshot_number_text(n.value), n.text);

  struct Entry {
    std::string name;
    std::optional<u128> number;
  };
  // An entry is the prefix, decimal digits and a lowercase .sqlite, nothing else. Leading zeros
  // are fine, the largest u128 parses and one more overflows, and a dash after the prefix belongs
  // to another id such as a-1.
  const Entry entries[] = {
      {"a-0000000000005.sqlite", 5},
      {"a-5.sqlite", 5},
      {"a-99999999999999999999999.sqlite", big - 1},
      {"a-340282366920938463463374607431768211455.sqlite", ~u128{0}},
      {"a-340282366920938463463374607431768211456.sqlite", std::nullopt},
      {"a-.sqlite", std::nullopt},
      {"a-12x.sqlite", std::nullopt},
      {"a-1-0000000000005.sqlite", std::nullopt},
      {"a-0000000000005.SQLITE", std::nullopt},
      {"A-0000000000005.sqlite", std::nullopt},
      {"a-0000000000005.sqlite.bak", std::nullopt},
      {"a-\xff.sqlite", std::nullopt},
  };
  for (const auto& e : entries) {
    // Only the name is parsed here; first of the result is the number.
    auto got = vault::snapshot_entry("a-", fs::path("/s") / e.name);
    EXPECT_EQ(got.has_value(), e.number.has_value()) << e.name;
    if (got && e.number) EXPECT_TRUE(got->first == *e.number) << e.name;
  }
}

TEST(Snapshots, KeepTheTwoLargestNumbersPerId) {
  struct Case {
    std::string what;
    std::vector<std::string> existing;
    std::string id;
    u128 now;
    std::vector<std::string> after;
  };
  const u128 big = static_cast<u128>(10000000000000000000ull) * 10000;
  // Each case keeps the two largest numbers for the id, compared as numbers. Names that are not
  // entries of the id stay, including one too large for u128.
  const Case cases[] = {
      {"third keeps two",
       {"a-0000000000001.sqlite", "a-0000000000002.sqlite"},
       "a",
       3,
       {"a-0000000000002.sqlite", "a-0000000000003.sqlite"}},
      {"clock set back: the new one goes at once",
       {"a-0000000000100.sqlite", "a-0000000000200.sqlite"},
       "a",
       50,
       {"a-0000000000100.sqlite", "a-0000000000200.sqlite"}},
      {"ids a and a-1 never share files",
       {"a-1-0000000000001.sqlite", "a-1-0000000000002.sqlite", "a-0000000000001.sqlite", "a-0000000000002.sqlite"},
       "a",
       3,
       {"a-0000000000002.sqlite", "a-0000000000003.sqlite", "a-1-0000000000001.sqlite", "a-1-0000000000002.sqlite"}},
      {"a-1 leaves a alone",
       {"a-0000000000001.sqlite", "a-0000000000002.sqlite", "a-1-0000000000001.sqlite"},
       "a-1",
       7,
       {"a-0000000000001.sqlite", "a-0000000000002.sqlite", "a-1-0000000000001.sqlite", "a-1-0000000000007.sqlite"}},
      {"23 digits compare as numbers",
       {"a-99999999999999999999999.sqlite", "a-0000000000001.sqlite"},
       "a",
       5,
       {"a-0000000000005.sqlite", "a-99999999999999999999999.sqlite"}},
      {"a longer time is written in full", {}, "a", big, {"a-100000000000000000000000.sqlite"}},
      {"other names untouched",
       {"a-0000000000001.SQLITE", "a-.sqlite", "a-1x.sqlite", "a-0000000000001.sqlite", "a-0000000000002.sqlite",
        "a-999999999999999999999999999999999999999999.sqlite", "notes.txt"},
       "a",
       3,
       {"a-.sqlite", "a-0000000000001.SQLITE", "a-0000000000002.sqlite", "a-0000000000003.sqlite", "a-1x.sqlite",
        "a-999999999999999999999999999999999999999999.sqlite", "notes.txt"}},
  };
  for (const auto& c : cases) {
    fs::path root = testing::make_temp_dir();
    // The vault file each snapshot copies.
    write_file(root / "vault.sqlite", "vault bytes");
    fs::create_directories(root / "snapshots");
    for (const auto& name : c.existing) write_file(root / "snapshots" / name, "old");
    // Copies vault.sqlite into snapshots as id-number.sqlite, with now as the number, then prunes
    // the id to its two largest numbers.
    auto made = vault::snapshot_vault(root, c.id, c.now);
    ASSERT_TRUE(made) << c.what << ": " << made.error().message();
    EXPECT_EQ(made->parent_path(), root / "snapshots") << c.what;
    EXPECT_EQ(snapshot_names(root), c.after) << c.what;
    // When the new number is not among the two largest it is pruned at once, and its path no
    // longer exists.
    if (fs::exists(*made)) EXPECT_EQ(read_file(*made), "vault bytes") << c.what;
    (void)remove_tree(root);
  }
}

TEST(Snapshots, FailuresLeaveNoTornSnapshot) {
  fs::path root = testing::make_temp_dir();
  fs::path snaps = root / "snapshots";
  fs::create_directories(snaps);
  // 256 KiB, four times the 64 KiB file-size limit set below, so the copy fails part way.
  write_file(root / "vault.sqlite", std::string(256 * 1024, 'v'));
  write_file(snaps / "a-0000000000001.sqlite", "old");
  write_file(snaps / "a-0000000000002.sqlite", "old");

  // The disk fills up in the middle of the copy (a file-size limit stands in for it).
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit tight = old;
  tight.rlim_cur = 64 * 1024;
  // With SIGXFSZ ignored, a write past the limit fails instead of killing the process.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto made = vault::snapshot_vault(root, "a", 3);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code(), "io");
  // Nothing that counts as a snapshot was made, so the two good ones are still the two kept.
  EXPECT_EQ(snapshot_names(root), (std::vector<std::string>{"a-0000000000001.sqlite", "a-0000000000002.sqlite"}));

  // A prune that cannot remove a file stops there with io; the new snapshot stays.
  // (Only with the immutable flag: a read-only folder would stop the copy first.)
  write_file(snaps / "a-0000000000000.sqlite", "oldest");
  // Setting the immutable flag needs root, so only root runs this part.
  if (::geteuid() == 0) {
    test::Unremovable stuck(snaps, snaps / "a-0000000000001.sqlite");
    if (stuck.ok()) {
      // The copy succeeds and a-3 is kept; pruning to two would then remove a-0 and a-1.
      auto pruned = vault::snapshot_vault(root, "a", 3);
      ASSERT_FALSE(pruned);
      EXPECT_EQ(pruned.error().code(), "io");
      // a-0 remains as well, so the prune stopped at the failing file instead of going on to the
      // rest.
      EXPECT_EQ(snapshot_names(root), (std::vector<std::string>{"a-0000000000000.sqlite", "a-0000000000001.sqlite",
                                                                "a-0000000000002.sqlite", "a-0000000000003.sqlite"}));
    }
  }
  (void)remove_tree(root);
}

TEST(Snapshots, ThreeBeginsKeepTwo) {
  Host h;
  make_vault(h, 1);
  for (int i = 0; i < 3; ++i) {
    begin(h, "vault-a");
    h.ok("db_import_abort");
    // The pause lets each begin get a larger clock-based number, so three vault-a snapshots are
    // made and pruning keeps two.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  auto names = snapshot_names(h.data());
  ASSERT_EQ(names.size(), 2u);
  for (const auto& n : names) EXPECT_EQ(n.rfind("vault-a-", 0), 0u) << n;
}

// A child process runs begin, a rewrite of the whole vault and commit, and is
// killed at points spread over that run. Whatever the point, the next open
// finds the old vault or the new one, whole, and no working copy is left.
TEST(CrashSafety, KilledDuringBeginOrCommitLeavesOldOrNewVault) {
  fs::path root = testing::make_temp_dir();
  SecureBytes key;
  {
    Host h(root, false);
    begin(h);
    // 1500 rows of 3000 random bytes make the vault several megabytes, so the snapshot, copy and
    // rewrite take long enough to be cut off.
    h.exec(
        "CREATE TABLE meta (gen INTEGER NOT NULL); INSERT INTO meta VALUES (0);"
        "CREATE TABLE t (id INTEGER PRIMARY KEY, gen INTEGER NOT NULL, pad BLOB);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)"
        " INSERT INTO t (gen, pad) SELECT 0, randomblob(3000) FROM n;");
    h.ok("db_import_commit");
    // Kept so that each later Host can be given the key before it opens the vault.
    key = stored_key(h);
  }
  ASSERT_GT(fs::file_size(root / "xdg" / "app.corvinhall" / "vault.sqlite"), 4u * 1024 * 1024);

  auto start_child = [&]() -> pid_t {
    // A separate process, so SIGKILL cuts the import off with no cleanup at all.
    pid_t pid = ::fork();
    if (pid == 0) {
      Host c(root, false);
      (void)c.fakes().keys.write(vault::kKeyService, vault::kKeyUser, key);
      // Open, begin with a snapshot, a rewrite that raises every gen and replaces every pad, then
      // commit; the && chain stops at the first failure, and the exit code reports it.
      bool ok = c.call("db_open").ok && c.call("db_import_begin", {{"snapshotFor", "crash"}}).ok &&
                c.call("db_exec",
                       {{"sql", "UPDATE meta SET gen = gen + 1; UPDATE t SET gen = gen + 1, pad = randomblob(3000);"}})
                    .ok &&
                c.call("db_import_commit").ok;
      ::_exit(ok ? 0 : 3);
    }
    return pid;
  };
  // Reads the vault as a fresh run would and answers its generation.
  auto check = [&](const std::string& when) -> std::int64_t {
    Host v(root, false);
    EXPECT_TRUE(v.fakes().keys.write(vault::kKeyService, vault::kKeyUser, key));
    EXPECT_EQ(v.ok("db_open"), Json({{"exists", true}})) << when;
    // Neither the working copy nor any of its journal, WAL or shared-memory files may remain.
    for (const char* side : {"", "-journal", "-wal", "-shm"})
      EXPECT_FALSE(fs::exists(v.data() / (std::string("vault.sqlite.importing") + side))) << when << side;
    EXPECT_EQ(v.all("PRAGMA integrity_check"), Json::parse(R"([{"integrity_check":"ok"}])")) << when;
    auto gen = v.all("SELECT gen FROM meta");
    EXPECT_EQ(gen.size(), 1u) << when;
    // -1 marks a meta table of the wrong shape, and it matches neither generation allowed below.
    if (gen.size() != 1) return -1;
    std::int64_t g = gen[0]["gen"];
    // No row differs from meta's generation, so the vault is wholly old or wholly new.
    EXPECT_EQ(v.all("SELECT count(*) AS n FROM t WHERE gen <> ?", {g}), Json::parse(R"([{"n":0}])")) << when;
    return g;
  };

  // One run to completion measures how long a whole import takes.
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = start_child();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  auto full = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::int64_t gen = check("after a full run");
  // The full run committed generation 1.
  ASSERT_EQ(gen, 1);

  // A fixed seed makes the kill offsets repeat from run to run, though how far the child has got
  // at each offset can still vary.
  std::mt19937 rng(12345);
  const int kKills = 30;
  int old_kept = 0, new_kept = 0;
  for (int i = 0; i < kKills; ++i) {
    // Spread over a little more than a whole run, so late kills land after the commit point too.
    auto span = std::chrono::duration_cast<std::chrono::microseconds>(full).count() * 5 / 4;
    // Kill i lands at the start of slot i plus a random part of it; in that example, kill 3 falls
    // between 100,000 and 133,333 µs.
    auto at = std::chrono::microseconds(span * i / kKills + static_cast<long>(rng() % (span / kKills + 1)));
    pid = start_child();
    std::this_thread::sleep_for(at);
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::int64_t now = check("kill " + std::to_string(i));
    // A kill before the commit point keeps the last generation; one after it gives the next.
    ASSERT_TRUE(now == gen || now == gen + 1) << "kill " << i << ": generation " << now << " after " << gen;
    (now == gen ? old_kept : new_kept)++;
    // The next child starts from whatever this kill left.
    gen = now;
  }
  RecordProperty("old_kept", old_kept);
  RecordProperty("new_kept", new_kept);
  // At least one kill must find the old vault, or no kill landed before a commit.
  EXPECT_GT(old_kept, 0);
  (void)remove_tree(root);
}

}  // namespace
}  // namespace corvinhall

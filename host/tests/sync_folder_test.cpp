/*
 * Exercises the sync folder commands through a fake host whose data folder and folder dialog are
 * test doubles. A pick grants the folder chosen in the dialog and answers its canonical path as
 * the token. The grant is kept in a store file in the data folder. Check, list, read, copy_out and
 * forget each take that token plus a path relative to the folder. The tests cover path resolution,
 * token matching, iCloud placeholder listing, staging copies under import-files with their SHA-256
 * digest, poisoned locks, store loading and atomic saving, and a race between a read and a link
 * swap. Every answer is compared as one JSON value: the result, or {"error": code}.
 */
#include "phone/sync_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "support/digest.h"
#include "support/encoding.h"
#include "support/files.h"
#include "vault_fixture.h"

namespace corvinhall::phone {
namespace {

namespace fs = std::filesystem;

using testing::Host;
using testing::read_file;
using testing::write_file;

// ftruncate sets the size without writing any data, so files at the read limit cost no disk space.
// A failed ASSERT here only returns from this helper, not from the calling test.
void make_sparse(const fs::path& p, std::uint64_t size) {
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
}

// Each byte depends on its index, so a piece copied twice, dropped or out of order changes the
// SHA-256 digest the copy test compares.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7919 + i / 4099) & 0xff);
  return b;
}

// The read command answers file content as a base64 string, so expected contents are encoded the
// same way before comparing.
std::string b64(std::string_view s) { return base64_encode(as_bytes(s)); }

// A granted folder with every awkward kind of entry, a folder outside it and
// a fake platform whose data folder is a temporary one.
struct SyncFixture : ::testing::Test {
  // Must stay the first member: root, granted and data_dir below are initialised in declaration
  // order from it.
  Host host;
  fs::path root = host.root();
  fs::path granted = root / "Sync";
  fs::path outside = root / "outside";
  fs::path data_dir = host.data();
  // The canonical path of the granted folder, which is what a successful pick answers as the
  // token.
  std::string token;

  // Gives the granted folder one of each awkward kind of entry: a link inside, a link out, a
  // directory link out, a FIFO and names ending in ".icloud".
  SyncFixture() {
    fs::create_directories(granted / "sub");
    fs::create_directories(outside);
    write_file(outside / "secret.txt", "secret");
    write_file(granted / "a.txt", "alpha");
    write_file(granted / "sub" / "b.txt", "beta");
    write_file(granted / "empty.txt", "");
    // A relative link target is resolved from the link's own directory, so this one points at
    // Sync/sub/b.txt.
    fs::create_symlink("sub/b.txt", granted / "link-in");
    fs::create_symlink("../outside/secret.txt", granted / "link-out");
    fs::create_symlink("../outside", granted / "dirlink-out");
    ::mkfifo((granted / "fifo").c_str(), 0600);
    // A placeholder name: the list test expects it as "x", size 0, not downloaded.
    write_file(granted / ".x.icloud", "");
    // A directory with a placeholder name: the list test expects it as "folder" with isDirectory
    // false.
    fs::create_directories(granted / ".folder.icloud");
    // The upper-case ending and the empty stem on the next line are not placeholders, so both list
    // under their own names with their real sizes.
    write_file(granted / ".Y.ICLOUD", "ab");
    write_file(granted / "..icloud", "abc");
    // Computed after the folder exists, because canonical fails on a missing path.
    token = fs::canonical(granted).string();
  }
  // The answer, or {"error": code}.
  Json answer(const char* name, Json args) {
    auto r = host.call(name, std::move(args));
    // A successful null answer stays null, so null, a value and an error code are all told apart
    // by one equality check.
    return r.ok ? r.json : Json{{"error", r.json}};
  }
  Json pick(const std::optional<fs::path>& folder) {
    // Queues what the fake folder dialog returns; std::nullopt stands for a cancelled dialog.
    host.fakes().dialogs.answer_folder(folder);
    return answer("sync_folder_pick", Json::object());
  }
  Json read(const std::string& path, const std::string& tok) {
    return answer("sync_folder_read", {{"token", tok}, {"path", path}});
  }
  Json list(const std::string& path, const std::string& tok) {
    return answer("sync_folder_list", {{"token", tok}, {"path", path}});
  }
  Json copy_out(const std::string& path, const std::string& name, const std::string& tok) {
    return answer("sync_folder_copy_out", {{"token", tok}, {"path", path}, {"name", name}});
  }
  // Where copy_out writes a staged file under the data folder.
  fs::path staged(const std::string& name) { return data_dir / "import-files" / name; }
};

const Json kBadPath = Json{{"error", "bad_path"}};
const Json kNoAccess = Json{{"error", "no_access"}};
const Json kFailed = Json{{"error", "failed"}};

// Two kinds of refusal are kept apart here: null means the path is allowed but names no readable
// regular file, and bad_path means the path breaks a rule or resolves outside the folder.
TEST_F(SyncFixture, ReadResolvesOnlyPlainNamesInsideTheFolder) {
  ASSERT_EQ(pick(granted)["token"], token);
  // Both sparse files sit on the read limit, so the accepted size is pinned to the exact byte.
  make_sparse(granted / "exact", kSyncReadMax);
  make_sparse(granted / "over", kSyncReadMax + 1);
  struct Case {
    const char* name;
    std::string path;
    Json expected;
  };
  // The "./" and ".." components are refused, while "." inside and repeated separators are not.
  // Backslashes count as separators, and drive letters and network prefixes are refused. Links are
  // judged by where they end up.
  const Case cases[] = {
      {"plain file", "a.txt", b64("alpha")},
      {"nested", "sub/b.txt", b64("beta")},
      {"backslash separates", "sub\\b.txt", b64("beta")},
      {"inner dot vanishes", "sub/./b.txt", b64("beta")},
      {"repeated separators", "sub//b.txt", b64("beta")},
      {"link to a file inside", "link-in", b64("beta")},
      {"empty file", "empty.txt", ""},
      {"letter case matters", "A.TXT", nullptr},
      {"missing", "nothing-here", nullptr},
      {"directory", "sub", nullptr},
      {"the folder itself", "", nullptr},
      {"fifo does not hang", "fifo", nullptr},
      {"one byte over the limit", "over", nullptr},
      {"dot alone", ".", kBadPath},
      {"leading dot", "./a.txt", kBadPath},
      {"dot dot", "../outside/secret.txt", kBadPath},
      {"dot dot inside", "sub/../a.txt", kBadPath},
      {"dot dot missing", "sub/../../nothing", kBadPath},
      {"absolute", "/etc/hostname", kBadPath},
      {"backslash root", "\\a.txt", kBadPath},
      {"network prefix", "//server/share/a.txt", kBadPath},
      {"backslash network prefix", "\\\\server\\share", kBadPath},
      {"drive letter", "C:a.txt", kBadPath},
      {"drive letter root", "c:\\a.txt", kBadPath},
      {"nul", std::string("a.txt\0x", 7), kBadPath},
      {"link out of the folder", "link-out", kBadPath},
      {"below a directory link out", "dirlink-out/secret.txt", kBadPath},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.path, token), c.expected) << c.name;

  Json exact = read("exact", token);
  ASSERT_TRUE(exact.is_string()) << "a file of exactly 64 MiB is read";
  // Base64 turns every 3 bytes into 4 characters: 67,108,864 bytes divided by 3 rounds up to
  // 22,369,622 groups, and times 4 gives 89,478,488.
  EXPECT_EQ(exact.get_ref<const std::string&>().size(), 89'478'488u);
}

TEST_F(SyncFixture, TokensNameAGrantedFolderExactly) {
  ASSERT_EQ(pick(granted)["token"], token);
  std::string upper = token;
  // The token ends in "/Sync", so index size-4 is the 'S'.
  upper[upper.size() - 4] = 's';  // ".../Sync" -> ".../sync"
  struct Case {
    const char* name;
    std::string token;
    Json expected;
  };
  // A trailing separator and doubled separators still match the granted path, but any other
  // spelling does not. That includes a case change, a relative or empty path, an embedded NUL and
  // the parent folder.
  const Case cases[] = {
      {"as given", token, b64("alpha")},
      {"trailing separator", token + "/", b64("alpha")},
      {"repeated separator", root.string() + "//Sync", b64("alpha")},
      {"other letter case", upper, kNoAccess},
      {"unknown", outside.string(), kNoAccess},
      {"relative", "Sync", kNoAccess},
      {"empty", "", kNoAccess},
      {"nul", token + std::string("\0", 1), kNoAccess},
      {"parent of the folder", root.string(), kNoAccess},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read("a.txt", c.token), c.expected) << c.name;
    // A case that reads the file must also pass check with "ok"; every refused token must get
    // "no_access" from check.
    bool granted_token = c.expected.is_string();
    EXPECT_EQ(answer("sync_folder_check", {{"token", c.token}}), (Json{{"status", granted_token ? "ok" : "no_access"}}))
        << c.name;
  }
}

// Entries are described from the names themselves: links, FIFOs and devices count as
// non-directories of size 0 and are not followed.
TEST_F(SyncFixture, ListShowsKindSizeAndPlaceholdersWithoutFollowingLinks) {
  ASSERT_EQ(pick(granted)["token"], token);
  // Names that are not UTF-8 list with U+FFFD in place of each bad byte.
  write_file(granted / "caf\xe9", "1");
  // A placeholder whose stem has a bad byte lists as just U+FFFD and not downloaded.
  write_file(granted / ".\xff.icloud", "");
  Json entries = list("", token);
  ASSERT_TRUE(entries.is_array()) << entries.dump();
  std::map<std::string, Json> by_name;
  // Keyed by name because the test does not fix the order of entries.
  for (auto& e : entries) by_name[e["name"].get<std::string>()] = e;
  auto entry = [](const char* n, bool dir, std::uint64_t size, bool downloaded) {
    return Json{{"name", n}, {"isDirectory", dir}, {"size", size}, {"downloaded", downloaded}};
  };
  // Placeholders list under their stem with size 0 and downloaded false. Directories list with
  // size 0.
  const std::map<std::string, Json> expected = {
      {"a.txt", entry("a.txt", false, 5, true)},
      {"sub", entry("sub", true, 0, true)},
      {"empty.txt", entry("empty.txt", false, 0, true)},
      {"link-in", entry("link-in", false, 0, true)},
      {"link-out", entry("link-out", false, 0, true)},
      {"dirlink-out", entry("dirlink-out", false, 0, true)},
      {"fifo", entry("fifo", false, 0, true)},
      {"x", entry("x", false, 0, false)},
      {"folder", entry("folder", false, 0, false)},
      {".Y.ICLOUD", entry(".Y.ICLOUD", false, 2, true)},
      {"..icloud", entry("..icloud", false, 3, true)},
      {"caf\xef\xbf\xbd", entry("caf\xef\xbf\xbd", false, 1, true)},
      {"\xef\xbf\xbd", entry("\xef\xbf\xbd", false, 0, false)},
  };
  EXPECT_EQ(by_name, expected);

  struct Case {
    const char* name;
    std::string path;
    Json expected;
  };
  // A missing path and a path naming a file both give an empty array. Paths through the directory
  // link out are bad_path only when something exists there, so a missing name below the link looks
  // like any other missing path.
  const Case cases[] = {
      {"subdirectory", "sub", Json::array({entry("b.txt", false, 4, true)})},
      {"subdirectory with separators", "sub/", Json::array({entry("b.txt", false, 4, true)})},
      {"missing", "nothing", Json::array()},
      {"a file", "a.txt", Json::array()},
      {"directory link out", "dirlink-out", kBadPath},
      {"existing below a link out", "dirlink-out/secret.txt", kBadPath},
      {"missing below a link out reveals nothing", "dirlink-out/x", Json::array()},
      {"dot", ".", kBadPath},
      {"dot dot", "..", kBadPath},
      {"absolute", "/", kBadPath},
  };
  for (const auto& c : cases) EXPECT_EQ(list(c.path, token), c.expected) << c.name;
  EXPECT_EQ(list("", outside.string()), kNoAccess);
}

TEST_F(SyncFixture, ListedEntriesKeepTheirKeyOrder) {
  ASSERT_EQ(pick(granted)["token"], token);
  // Reaches the store directly, bypassing the command layer, so the dump shows the exact key order
  // of the result.
  auto entries = sync_list(*sync_store(host.app(), host.states().sync_folders).value(), token, "sub");
  ASSERT_TRUE(entries);
  // Comparing the dumped text fixes the key order name, isDirectory, size, downloaded, which a
  // Json equality check would ignore.
  EXPECT_EQ(entries->dump(), R"([{"name":"b.txt","isDirectory":false,"size":4,"downloaded":true}])");
}

TEST_F(SyncFixture, CheckFollowsTheFolderOnDisk) {
  ASSERT_EQ(pick(granted)["token"], token);
  EXPECT_EQ(answer("sync_folder_check", {{"token", token}}), (Json{{"status", "ok"}}));
  // Moving the folder away, and then putting a regular file at its path, both give "missing"
  // rather than "no_access".
  fs::rename(granted, root / "Moved");
  EXPECT_EQ(answer("sync_folder_check", {{"token", token}}), (Json{{"status", "missing"}}));
  write_file(granted, "now a file");
  EXPECT_EQ(answer("sync_folder_check", {{"token", token}}), (Json{{"status", "missing"}}));
  // With the folder set's lock poisoned, check reports no_access while read and forget answer
  // failed.
  sync_store(host.app(), host.states().sync_folders).value()->poison();
  EXPECT_EQ(answer("sync_folder_check", {{"token", token}}), (Json{{"status", "no_access"}}));
  EXPECT_EQ(read("a.txt", token), kFailed);
  EXPECT_EQ(answer("sync_folder_forget", {{"token", token}}), kFailed);
}

TEST_F(SyncFixture, PoisonedLocksAnswerEachCommandsDocumentedForm) {
  // Per command: the answer with the folder set's lock poisoned, then with
  // the state's lock poisoned (a fresh run, so the store is never loaded).
  struct Case {
    const char* name;
    const char* command;
    Json args;
    std::optional<fs::path> dialog;
    Json set_poisoned, state_poisoned;
  };
  // Name checks and pick's own dialog outcomes come before any lock. So a bad copy-out name is
  // bad_path, and a cancelled or non-local pick is null, in both poisoned runs. Check is the one
  // command whose two columns differ.
  const Case cases[] = {
      {"check", "sync_folder_check", {{"token", token}}, std::nullopt, Json{{"status", "no_access"}}, kFailed},
      {"list the folder", "sync_folder_list", {{"token", token}, {"path", ""}}, std::nullopt, kFailed, kFailed},
      {"list inside", "sync_folder_list", {{"token", token}, {"path", "sub"}}, std::nullopt, kFailed, kFailed},
      {"read", "sync_folder_read", {{"token", token}, {"path", "a.txt"}}, std::nullopt, kFailed, kFailed},
      {"copy out",
       "sync_folder_copy_out",
       {{"token", token}, {"path", "a.txt"}, {"name", "p.enc"}},
       std::nullopt,
       kFailed,
       kFailed},
      {"copy out with a bad name",
       "sync_folder_copy_out",
       {{"token", token}, {"path", "a.txt"}, {"name", "p"}},
       std::nullopt,
       kBadPath,
       kBadPath},
      {"forget", "sync_folder_forget", {{"token", token}}, std::nullopt, kFailed, kFailed},
      {"pick", "sync_folder_pick", Json::object(), granted, kFailed, kFailed},
      {"pick cancelled", "sync_folder_pick", Json::object(), std::nullopt, nullptr, nullptr},
      {"pick of a path that is not local", "sync_folder_pick", Json::object(), fs::path("relative/dir"), nullptr,
       nullptr},
  };
  ASSERT_EQ(pick(granted)["token"], token);
  // Poisoned only after a grant, so the first loop meets a loaded store whose lock is unusable.
  sync_store(host.app(), host.states().sync_folders).value()->poison();
  for (const auto& c : cases) {
    host.fakes().dialogs.answer_folder(c.dialog);
    EXPECT_EQ(answer(c.command, c.args), c.set_poisoned) << c.name;
  }

  // A second host on the same root whose state lock is poisoned before anything loads the store.
  Host next_run(root, false);
  next_run.states().sync_folders.poison();
  for (const auto& c : cases) {
    next_run.fakes().dialogs.answer_folder(c.dialog);
    auto r = next_run.call(c.command, c.args);
    EXPECT_EQ(r.ok ? r.json : (Json{{"error", r.json}}), c.state_poisoned) << c.name;
  }
  // No case in either loop staged a file.
  EXPECT_FALSE(fs::exists(staged("p.enc")));
}

TEST_F(SyncFixture, CopyOutStagesTheSourceAndAnswersItsDigest) {
  ASSERT_EQ(pick(granted)["token"], token);
  // Three whole pieces plus 5 bytes, so the copy runs through four pieces with a short last one.
  Bytes big = pattern(3 * kSyncCopyPiece + 5);
  {
    std::ofstream out(granted / "big.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(big.data()), static_cast<std::streamsize>(big.size()));
  }
  struct Case {
    const char* name;
    std::string path;
    std::string staged;
    std::string content;
  };
  const Case cases[] = {
      {"small", "a.txt", "a-1.enc", "alpha"},
      {"through a link inside", "link-in", "b-1.enc", "beta"},
      {"empty source gives an empty staged file", "empty.txt", "e.enc", ""},
      {"several pieces", "big.bin", "big.enc", std::string(big.begin(), big.end())},
  };
  for (const auto& c : cases) {
    Json digest = copy_out(c.path, c.staged, token);
    // The answer is the lower-case hex SHA-256 of the source bytes, and the staged file must hash
    // to the same value.
    EXPECT_EQ(digest, hex_lower(sha256(as_bytes(c.content)))) << c.name;
    ASSERT_TRUE(fs::exists(staged(c.staged))) << c.name;
    EXPECT_EQ(hex_lower(sha256(as_bytes(read_file(staged(c.staged))))), digest) << c.name;
  }
  // A second copy under the same name replaces, not appends.
  EXPECT_EQ(copy_out("sub/b.txt", "a-1.enc", token), hex_lower(sha256(as_bytes("beta"))));
  EXPECT_EQ(read_file(staged("a-1.enc")), "beta");
}

TEST_F(SyncFixture, CopyOutRefusalsStageNothing) {
  ASSERT_EQ(pick(granted)["token"], token);
  // A staged file that exists beforehand; no refused case may touch it.
  fs::create_directories(data_dir / "import-files");
  write_file(staged("keep.enc"), "kept");
  struct Case {
    const char* name;
    std::string path, staged, token;
    Json expected;
  };
  // The name is checked before the token, so a bad name with an unknown token is bad_path. A
  // staged name needs a non-empty stem, a lower-case ".enc" ending and no separator, and "a_b.enc"
  // is refused as well.
  const Case cases[] = {
      {"missing source", "nothing", "keep.enc", token, nullptr},
      {"directory", "sub", "keep.enc", token, nullptr},
      {"the folder itself", "", "keep.enc", token, nullptr},
      {"fifo does not hang", "fifo", "keep.enc", token, nullptr},
      {"link out", "link-out", "keep.enc", token, kBadPath},
      {"dot dot", "../outside/secret.txt", "keep.enc", token, kBadPath},
      {"bad name before the token", "a.txt", "a_b.enc", "no such token", kBadPath},
      {"name with a separator", "a.txt", "../x.enc", token, kBadPath},
      {"upper-case ending", "a.txt", "a.ENC", token, kBadPath},
      {"empty stem", "a.txt", ".enc", token, kBadPath},
      {"unknown token", "a.txt", "keep.enc", outside.string(), kNoAccess},
      {"staging write fails", "a.txt", "in-the-way.enc", token, kFailed},
  };
  // A directory at the destination path makes the staging write fail, giving the "failed" case.
  fs::create_directories(staged("in-the-way.enc"));
  for (const auto& c : cases) EXPECT_EQ(copy_out(c.path, c.staged, c.token), c.expected) << c.name;
  EXPECT_EQ(read_file(staged("keep.enc")), "kept");
  // The failed write left nothing inside the directory in the way.
  EXPECT_TRUE(fs::is_empty(staged("in-the-way.enc")));
  std::size_t files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(data_dir / "import-files")) ++files;
  // No partial or temporary file is left behind by any refusal.
  EXPECT_EQ(files, 2u) << "only the kept file and the directory in the way";
}

TEST_F(SyncFixture, NothingInsideTheFolderChanges) {
  // Records mode, size and modification time to the nanosecond for each entry. lstat describes
  // links themselves, so retargeting or touching a link shows too.
  auto snapshot = [&] {
    std::map<std::string, std::string> seen;
    // The folder itself is included, so entries added or removed in it change its record.
    std::vector<fs::path> paths = {granted};
    for (auto& e : fs::recursive_directory_iterator(granted)) paths.push_back(e.path());
    for (auto& p : paths) {
      struct stat st {};
      ::lstat(p.c_str(), &st);
      seen[p.string()] = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":" +
                         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
    return seen;
  };
  auto before = snapshot();
  ASSERT_EQ(pick(granted)["token"], token);
  // Every command runs on every kind of entry and its answer is ignored; only the snapshot
  // matters.
  for (const char* p : {"", "sub", "a.txt", "fifo", "link-in", "link-out", ".x.icloud"}) {
    list(p, token);
    read(p, token);
    copy_out(p, "c.enc", token);
  }
  answer("sync_folder_check", {{"token", token}});
  // Forget runs last so all earlier commands still see the grant; it removes the grant only from
  // the store, not from the folder.
  answer("sync_folder_forget", {{"token", token}});
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SyncFixture, AFileSwappedForALinkOutIsNeverRead) {
  // The name flips between a file inside and a link out while reads run: the
  // real path is checked on the opened file, so the outside bytes never show.
  ASSERT_EQ(pick(granted)["token"], token);
  write_file(granted / "inside.txt", "inside");
  // Two ready-made links; the flipper only moves one of them under the name "flip" at a time.
  fs::create_symlink("inside.txt", granted / "flip-in");
  fs::create_symlink("../outside/secret.txt", granted / "flip-out");
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    bool out = false;
    while (!done.load()) {
      // rename over a name is atomic: "flip" always exists.
      ::link((granted / (out ? "flip-out" : "flip-in")).c_str(), (granted / "flip.new").c_str());
      ::rename((granted / "flip.new").c_str(), (granted / "flip").c_str());
      out = !out;
    }
  });
  const Json secret = b64("secret");
  const Json secret_digest = hex_lower(sha256(as_bytes("secret")));
  int inside = 0, refused = 0;
  // Each round tries both read and copy-out while "flip" keeps changing target.
  for (int i = 0; i < 3000; ++i) {
    Json r = read("flip", token);
    Json d = copy_out("flip", "flip.enc", token);
    // A read may be refused or may see "inside", but it must never show the outside bytes or their
    // digest.
    EXPECT_NE(r, secret);
    EXPECT_NE(d, secret_digest);
    inside += r == b64("inside") ? 1 : 0;
    refused += r == kBadPath ? 1 : 0;
  }
  done = true;
  flipper.join();
  // Reads did get through, so the race was really run.
  EXPECT_GT(inside + refused, 0);
}

TEST_F(SyncFixture, ADeviceInsideTheFolderIsListedButNeverOpened) {
  fs::path device = granted / "device";
  // Making a device node needs privileges the test may lack, so the test is skipped rather than
  // failed.
  if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) GTEST_SKIP() << "cannot make a device node here";
  ASSERT_EQ(pick(granted)["token"], token);
  // A device is not a regular file, so read and copy-out answer null and nothing is staged.
  EXPECT_EQ(read("device", token), nullptr);
  EXPECT_EQ(copy_out("device", "dev.enc", token), nullptr);
  EXPECT_FALSE(fs::exists(staged("dev.enc")));
  Json entries = list("", token);
  bool seen = false;
  for (auto& e : entries)
    if (e["name"] == "device") {
      seen = true;
      // Listed from its name only, like a FIFO: not a directory, size 0, downloaded.
      EXPECT_EQ(e, (Json{{"name", "device"}, {"isDirectory", false}, {"size", 0}, {"downloaded", true}}));
    }
  EXPECT_TRUE(seen);
}

TEST_F(SyncFixture, PickGrantsTheRealFolderOnce) {
  // A link to the granted folder, used to check that a pick through it resolves to the same token.
  fs::create_symlink(granted, root / "via-link");
  struct Case {
    const char* name;
    std::optional<fs::path> chosen;
    Json expected;
  };
  // Every spelling of the same folder gives the same token and the folder's last name. A missing
  // folder fails, and the root gets token "/" and an empty name.
  const Case cases[] = {
      {"cancelled", std::nullopt, nullptr},
      {"not a local path", fs::path("relative/dir"), nullptr},
      {"empty", fs::path(), nullptr},
      {"a folder", granted, Json{{"token", token}, {"name", "Sync"}}},
      {"again through a link", root / "via-link", Json{{"token", token}, {"name", "Sync"}}},
      {"with a trailing separator", fs::path(granted.string() + "/"), Json{{"token", token}, {"name", "Sync"}}},
      {"missing", root / "nothing", kFailed},
      {"the root", fs::path("/"), Json{{"token", "/"}, {"name", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(pick(c.chosen), c.expected) << c.name;
  Json expected_file = Json::array({"/", token});
  // The file lists each folder once, with "/" before the granted folder although it was picked
  // later.
  EXPECT_EQ(read_file(data_dir / kSyncStoreFile), expected_file.dump());
}

TEST_F(SyncFixture, PickRewritesTheStoreEvenWhenNothingChanged) {
  ASSERT_EQ(pick(granted)["token"], token);
  // The damaged file is not reread; the second pick writes the in-memory set out again.
  write_file(data_dir / kSyncStoreFile, "damaged by hand");
  ASSERT_EQ(pick(granted)["token"], token);
  EXPECT_EQ(read_file(data_dir / kSyncStoreFile), Json::array({token}).dump());
}

TEST_F(SyncFixture, StoreFileIsReadOnceAndMalformedContentGrantsNothing) {
  struct Case {
    const char* name;
    std::string content;
    bool grants;
  };
  // Surrounding whitespace is accepted, and paths that name the same folder collapse to one grant.
  // Any element that is not a string, any other JSON shape, trailing text or an embedded NUL
  // grants nothing at all.
  const Case cases[] = {
      {"array of the path", Json::array({token}).dump(), true},
      {"with whitespace around", "  \n" + Json::array({token}).dump() + " \n\t", true},
      {"repeats collapse", Json::array({token, token + "/", token}).dump(), true},
      {"one element not a string", "[" + Json(token).dump() + ",1]", false},
      {"an object", Json{{"a", token}}.dump(), false},
      {"trailing content", Json::array({token}).dump() + "x", false},
      {"not JSON", "nonsense", false},
      {"empty file", "", false},
      {"a nul inside the path", Json::array({token + std::string("\0/x", 3)}).dump(), false},
  };
  for (const auto& c : cases) {
    fs::create_directories(data_dir);
    write_file(data_dir / kSyncStoreFile, c.content);
    // A fresh load per case, so each case sees only its own file content.
    auto store = SyncFolderStore::load(data_dir);
    EXPECT_EQ(store->lookup(token).ok(), c.grants) << c.name;
    auto all = store->folders();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), c.grants ? 1u : 0u) << c.name;
    // Even a malformed file is left as found by loading.
    EXPECT_EQ(read_file(data_dir / kSyncStoreFile), c.content) << "loading writes nothing: " << c.name;
  }
}

TEST_F(SyncFixture, AnArrayWithANonStringIsReplacedByTheNextPick) {
  fs::create_directories(data_dir);
  // One string and one non-string element: the whole array is refused, so the valid outside path
  // is not granted either.
  write_file(data_dir / kSyncStoreFile, "[\"" + outside.string() + "\",true]");
  EXPECT_EQ(read("secret.txt", fs::canonical(outside).string()), kNoAccess);
  ASSERT_EQ(pick(granted)["token"], token);
  // The next pick writes only what is held in memory, dropping the refused content.
  EXPECT_EQ(read_file(data_dir / kSyncStoreFile), Json::array({token}).dump());
}

TEST_F(SyncFixture, StoreSurvivesACrashBetweenWriteAndRename) {
  ASSERT_EQ(pick(granted)["token"], token);
  std::string saved = read_file(data_dir / kSyncStoreFile);
  // What a crash leaves: the old file whole and a half-written temporary beside it.
  write_file(data_dir / (std::string(kSyncStoreFile) + ".tmp"), "[\"" + outside.string());
  Host next_run(root, false);
  auto store = sync_store(next_run.app(), next_run.states().sync_folders);
  ASSERT_TRUE(store);
  EXPECT_TRUE((*store)->lookup(token));
  // Loading leaves both the saved file and the stray temporary alone.
  EXPECT_EQ(read_file(data_dir / kSyncStoreFile), saved);

  // The next save replaces the file instead of truncating it in place: a
  // reader of the old file still sees it whole.
  std::ifstream old_reader(data_dir / kSyncStoreFile, std::ios::binary);
  ASSERT_TRUE(sync_add(**store, outside));
  // The reader opened before the save still sees the old bytes, which shows the save put a new
  // file in place instead of rewriting the old one.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old_reader), {}), saved);
  auto reloaded = SyncFolderStore::load(data_dir);
  // The reloaded order is the granted folder first, then the one just added.
  EXPECT_EQ(reloaded->folders().value(), (std::vector<std::string>{token, fs::canonical(outside).string()}));
  // The save's own temporary is gone once it has been renamed into place.
  EXPECT_FALSE(fs::exists(data_dir / (std::string(kSyncStoreFile) + ".tmp")));
}

TEST_F(SyncFixture, ForgetRemovesAndSavesOnlyWhenGranted) {
  ASSERT_EQ(pick(granted)["token"], token);
  ASSERT_EQ(pick(outside)["token"], fs::canonical(outside).string());
  std::string before = read_file(data_dir / kSyncStoreFile);
  // The inode is recorded so that a save, which puts a new file in place, would show even if it
  // wrote the same bytes.
  struct stat st_before {};
  ::stat((data_dir / kSyncStoreFile).c_str(), &st_before);
  // Forgetting an unknown token answers null, as a successful forget does, but must not save.
  EXPECT_EQ(answer("sync_folder_forget", {{"token", root.string() + "/nothing"}}), nullptr);
  EXPECT_EQ(answer("sync_folder_forget", {{"token", token + std::string("\0", 1)}}), nullptr);
  struct stat st_after {};
  ::stat((data_dir / kSyncStoreFile).c_str(), &st_after);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino) << "an unknown token writes nothing";
  EXPECT_EQ(read_file(data_dir / kSyncStoreFile), before);

  // A trailing separator names the same granted folder, so this forget removes it.
  EXPECT_EQ(answer("sync_folder_forget", {{"token", token + "/"}}), nullptr);
  EXPECT_EQ(read_file(data_dir / kSyncStoreFile), Json::array({fs::canonical(outside).string()}).dump());
  EXPECT_EQ(read("a.txt", token), kNoAccess);
}

TEST_F(SyncFixture, PathsNeedingEscapesSurviveTheStore) {
  // The name holds a double quote, a backslash, a control character and UTF-8 text, all of which
  // need escaping or care in JSON.
  fs::path odd = root / "quote\" back\\slash \x01 \xc3\xa9";
  fs::create_directories(odd);
  Json ref = pick(odd);
  ASSERT_EQ(ref["token"], odd.string());
  EXPECT_EQ(ref["name"], odd.filename().string());
  auto reloaded = SyncFolderStore::load(data_dir);
  EXPECT_TRUE(reloaded->lookup(odd.string()));
  // The backslash in the path appears doubled in the file, so the path went through JSON string
  // escaping.
  EXPECT_NE(read_file(data_dir / kSyncStoreFile).find("\\\\slash"), std::string::npos);
}

TEST_F(SyncFixture, SaveFailuresAnswerFailedButKeepTheGrantForTheRun) {
  // A path that is not UTF-8 can never be saved, so it fails every later save of the run.
  fs::path latin1 = root / "caf\xe9";
  fs::create_directories(latin1);
  // The pick answers failed and the granted folder was never picked, so the next read is
  // no_access.
  EXPECT_EQ(pick(latin1), kFailed);
  EXPECT_EQ(read("a.txt", token), kNoAccess);
  // The unsaveable path is still held for the run, so this save fails too, yet the new grant takes
  // effect in memory.
  EXPECT_EQ(pick(granted), kFailed);
  EXPECT_EQ(read("a.txt", token), b64("alpha")) << "granted in memory although the save failed";
  // No save in this run succeeded, so no store file exists.
  EXPECT_FALSE(fs::exists(data_dir / kSyncStoreFile));
}

TEST_F(SyncFixture, StoreFileThatCannotBeReplacedAnswersFailed) {
  // A non-empty directory at the store's path stops the save from replacing it.
  fs::create_directories(data_dir / kSyncStoreFile / "in-the-way");
  EXPECT_EQ(pick(granted), kFailed);
  EXPECT_EQ(read("a.txt", token), b64("alpha"));
  // A forget whose save fails answers "failed", yet the folder is gone for the run.
  EXPECT_EQ(answer("sync_folder_forget", {{"token", token}}), kFailed);
  EXPECT_EQ(read("a.txt", token), kNoAccess);
  EXPECT_EQ(answer("sync_folder_forget", {{"token", token}}), nullptr) << "nothing left to remove, nothing written";
}

// A fake platform with no data folder, so loading the store fails for every command that needs it.
TEST(SyncFolderCommands, StateAndDataFolderFailures) {
  Host host;
  host.fakes().paths = fakes::FakePaths(std::nullopt);
  auto run = [&](const char* name, Json args) {
    auto r = host.call(name, std::move(args));
    return r.ok ? r.json : Json{{"error", r.json}};
  };
  host.fakes().dialogs.answer_folder(std::nullopt);
  // Answers null because the dialog was cancelled, which shows the store is loaded only after the
  // dialog.
  EXPECT_EQ(run("sync_folder_pick", Json::object()), nullptr) << "the store is loaded only after the dialog";
  host.fakes().dialogs.answer_folder(fs::path("relative/dir"));
  EXPECT_EQ(run("sync_folder_pick", Json::object()), nullptr) << "a choice that is not local counts as cancelled";
  host.fakes().dialogs.answer_folder(host.root());
  EXPECT_EQ(run("sync_folder_pick", Json::object()), kFailed);
  EXPECT_EQ(run("sync_folder_check", {{"token", "/"}}), kFailed);
  EXPECT_EQ(run("sync_folder_list", {{"token", "/"}, {"path", ""}}), kFailed);
  EXPECT_EQ(run("sync_folder_read", {{"token", "/"}, {"path", "x"}}), kFailed);
  EXPECT_EQ(run("sync_folder_copy_out", {{"token", "/"}, {"path", "x"}, {"name", "a.enc"}}), kFailed);
  // Name checks come before the store is needed, so a bad name is bad_path even without a data
  // folder.
  EXPECT_EQ(run("sync_folder_copy_out", {{"token", "/"}, {"path", "x"}, {"name", "a"}}), kBadPath);
  EXPECT_EQ(run("sync_folder_forget", {{"token", "/"}}), kFailed);
  // The failed loads leave the state holding no store.
  EXPECT_FALSE(*host.states().sync_folders.lock()) << "a failed load leaves the state empty";

  // Argument errors come before any of that.
  Json missing = run("sync_folder_read", {{"token", "/"}});
  ASSERT_TRUE(missing["error"].is_string());
  EXPECT_NE(missing["error"].get<std::string>().find("path"), std::string::npos);

  // A poisoned state fails even with a data folder.
  host.fakes().paths = fakes::FakePaths(host.root());
  host.states().sync_folders.poison();
  EXPECT_EQ(run("sync_folder_check", {{"token", "/"}}), kFailed);
}

}  // namespace
}  // namespace corvinhall::phone

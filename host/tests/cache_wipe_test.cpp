/*
 * Tests the cache_wipe command through a desktop harness. It must empty the "caches" folder under
 * the data folder, or the cache folder the shell names when that folder lies elsewhere, and leave
 * alone the vault's files beside it and anything reached through symbolic links. Tree builds a
 * populated data folder whose links lead to an outside folder. Each test calls the command, then
 * checks the reply, what was emptied and what survived. Failures must come back as {"code": "io",
 * "message": ...} records.
 */
#include "app/cache_wipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop_harness.h"
#include "test_support.h"

namespace corvinhall {
namespace {

namespace fs = std::filesystem;
using test::Unremovable;
using testing::Harness;
using testing::reply_json;
using testing::TempDir;
using testing::write_text;

// The data folder with the vault's own files beside "caches", and a folder
// outside that links inside "caches" point to.
struct Tree {
  // The four links in "caches" are a top-level folder link, a folder link nested one level down
  // under "a", a file link and a dangling link. A wipe that followed any of them would delete
  // outside/keep.txt or outside/deep/keep2.txt, which expect_untouched checks.
  explicit Tree(Harness& h) : data(h.data_dir()), caches(data / "caches"), outside(h.home.path() / "outside") {
    write_text(data / "vault.sqlite", "vault");
    write_text(data / "snapshots" / "v-0000000000001.sqlite", "snap");
    write_text(data / "import-files" / "a.enc", "a");
    write_text(data / "transfer-incoming" / "incoming.json", "{}");
    write_text(data / "sync-folders.json", "[]");
    write_text(outside / "keep.txt", "keep");
    write_text(outside / "deep" / "keep2.txt", "keep");
    write_text(caches / "top.bin", "1");
    write_text(caches / "a" / "b" / "c" / "deep.bin", "2");
    fs::create_directories(caches / "empty");
    fs::create_directory_symlink(outside, caches / "to-outside");
    fs::create_directory_symlink(outside, caches / "a" / "nested-link");
    fs::create_symlink(outside / "keep.txt", caches / "file-link");
    fs::create_symlink(h.home.path() / "nowhere", caches / "dangling");
  }
  // Checks that each vault file beside "caches" and both files under the outside folder still
  // exist after a wipe.
  void expect_untouched() const {
    for (const char* p : {"vault.sqlite", "snapshots/v-0000000000001.sqlite", "import-files/a.enc",
                          "transfer-incoming/incoming.json", "sync-folders.json"})
      EXPECT_TRUE(fs::exists(data / p)) << p;
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "deep" / "keep2.txt"));
  }
  fs::path data, caches, outside;
};

// Uses symlink_status, so a link to an empty folder does not pass; the emptied folder must still
// be a real directory.
bool empty_dir(const fs::path& p) { return fs::is_directory(fs::symlink_status(p)) && fs::is_empty(p); }

TEST(CacheWipe, EmptiesCachesWithoutFollowingLinks) {
  Harness h;
  Tree tree(h);
  auto r = h.call("cache_wipe");
  ASSERT_TRUE(r.ok) << reply_json(r).dump();
  // A successful wipe answers null rather than a count or a list.
  EXPECT_EQ(reply_json(r), nullptr);
  EXPECT_TRUE(empty_dir(tree.caches));
  tree.expect_untouched();
}

// A missing data folder, and then a missing "caches" inside an existing one, both count as already
// empty. The wipe succeeds with null and does not create either folder.
TEST(CacheWipe, MissingFoldersAreAlreadyEmptyAndAreNotCreated) {
  Harness h;
  EXPECT_EQ(reply_json(h.call("cache_wipe")), nullptr);
  EXPECT_FALSE(fs::exists(h.data_dir()));
  fs::create_directories(h.data_dir());
  EXPECT_EQ(reply_json(h.call("cache_wipe")), nullptr);
  EXPECT_FALSE(fs::exists(h.data_dir() / "caches"));
}

// When the shell's cache folder is not the data folder, that folder's contents are removed but the
// folder itself is kept. Its link to the outside folder is removed without being followed.
TEST(CacheWipe, ACacheFolderApartFromTheDataIsEmptiedItself) {
  Harness h;
  Tree tree(h);
  TempDir other;
  write_text(other.path() / "x" / "y.bin", "y");
  fs::create_directory_symlink(tree.outside, other.path() / "link");
  h.fakes.paths.set_cache_dir(other.path());
  ASSERT_TRUE(h.call("cache_wipe").ok);
  EXPECT_TRUE(empty_dir(other.path()));
  EXPECT_TRUE(fs::exists(tree.caches / "top.bin"));  // only the cache folder the shell names
  tree.expect_untouched();
}

// Passes the data folder with a trailing "/". It still counts as the data folder, so only "caches"
// is emptied and the vault files beside it survive.
TEST(CacheWipe, SameFolderIsComparedByComponents) {
  Harness h;
  Tree tree(h);
  h.fakes.paths.set_cache_dir(fs::path(h.data_dir().string() + "/"));
  ASSERT_TRUE(h.call("cache_wipe").ok);
  EXPECT_TRUE(empty_dir(tree.caches));
  tree.expect_untouched();
}

TEST(CacheWipe, FailuresAreIoErrors) {
  {  // no cache folder
    Harness h;
    h.fakes.paths.set_cache_dir(std::nullopt);
    auto r = h.call("cache_wipe");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(reply_json(r), (Json{{"code", "io"}, {"message", "unknown path"}}));
  }
  {  // "caches" itself a link: emptying it would empty the folder it points to
    Harness h;
    Tree tree(h);
    fs::remove_all(tree.caches);
    fs::create_directory_symlink(tree.outside, tree.caches);
    auto r = h.call("cache_wipe");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(reply_json(r).at("code"), "io");
    // Messages take the form "<system text> (os error N)", here with error number 20.
    EXPECT_EQ(reply_json(r).at("message"), "Not a directory (os error 20)");
    tree.expect_untouched();
  }
  {  // "caches" a plain file
    Harness h;
    write_text(h.data_dir() / "caches", "not a folder");
    auto r = h.call("cache_wipe");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(reply_json(r).at("message"), "Not a directory (os error 20)");
  }
}

// The test is skipped rather than failed where the unremovable entry cannot be set up. The wipe
// must then stop with an io error that carries an OS error number, and the held file must remain.
TEST(CacheWipe, StopsAtAnEntryThatCannotBeRemoved) {
  Harness h;
  fs::path caches = h.data_dir() / "caches";
  write_text(caches / "stuck" / "held.bin", "x");
  Unremovable stuck(caches / "stuck", caches / "stuck" / "held.bin");
  if (!stuck.ok()) GTEST_SKIP() << "cannot make an unremovable file here";
  auto r = h.call("cache_wipe");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(reply_json(r).at("code"), "io");
  EXPECT_NE(reply_json(r).at("message").get<std::string>().find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::exists(caches / "stuck" / "held.bin"));
}

}  // namespace
}  // namespace corvinhall

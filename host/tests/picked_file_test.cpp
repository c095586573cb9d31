/*
 * Drives the import_pick, import_picked, import_read, import_delete_picked and import_forget
 * commands through a test Host whose fake dialog supplies the file to pick. Each test makes files
 * under a Downloads folder in the host root and picks one. It then changes the disk or the process
 * limits and checks each command's JSON answer: the recorded pick, an error of code and message,
 * or the bytes read. The pick is remembered between calls on the same host, so step order matters.
 * A refused or cancelled pick keeps the earlier record, while forget and a delete of an unchanged
 * file clear it.
 */
#include "vault/picked_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"
#include "vault_fixture.h"

namespace corvinhall {
namespace {

using testing::error_of;
using testing::Host;
using testing::write_file;
namespace fs = std::filesystem;

// The refusal shared by every case that is not a regular .corvinhall file; the next is the refusal
// for a file that no longer matches its pick.
const char* kWrongFile = "Choose the .corvinhall file you made on your phone.";
const char* kChanged = "The backup file changed while Corvinhall was reading it. Choose it again.";

class PickedFileTest : public ::testing::Test {
 protected:
  // Each test gets its own host, so the folder starts empty; its last component is what answers
  // report as "folder".
  PickedFileTest() : dir(host.root() / "Downloads") { fs::create_directories(dir); }
  // Sets the fake dialog's next answer, then runs import_pick, which takes its file from that
  // dialog; the answer is either the recorded pick or an error.
  Json pick(const fs::path& p) {
    host.fakes().dialogs.answer_file(p);
    return host.call("import_pick").json;
  }
  // The result carries ok, the JSON (an error when refused) and the bytes read.
  testing::CallResult read(std::uint64_t offset, std::uint64_t length) {
    return host.call("import_read", {{"offset", offset}, {"length", length}});
  }
  Host host;
  fs::path dir;
};

TEST_F(PickedFileTest, OnlyCorvinhallRegularFilesArePicked) {
  // The target for the file link; its 7 bytes tell a followed link apart from the 5-byte files.
  write_file(dir / "target.bin", std::string(7, 'x'));
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    Json expected;  // the answer, or the error's code and message; "io" alone for a system message
  };
  auto file = [](const fs::path& p) { write_file(p, "12345"); };
  // The suffix check ignores case and looks only at the last extension, and the name needs
  // something before it. Directories, FIFOs and links to directories are refused, while a link to
  // a regular file is followed and reports the target's size.
  const Case cases[] = {
      {"x.CorvinHall", file, Json{{"name", "x.CorvinHall"}, {"folder", "Downloads"}, {"size", 5}}},
      {"x.CORVINHALL", file, Json{{"name", "x.CORVINHALL"}, {"folder", "Downloads"}, {"size", 5}}},
      {"a.b.corvinhall", file, Json{{"name", "a.b.corvinhall"}, {"folder", "Downloads"}, {"size", 5}}},
      {".corvinhall", file, error_of("import", kWrongFile)},
      {"x.corvinhall.bak", file, error_of("import", kWrongFile)},
      {"x.corvinhal", file, error_of("import", kWrongFile)},
      {"corvinhall", file, error_of("import", kWrongFile)},
      {"x.corvinhall ", file, error_of("import", kWrongFile)},
      {"backup.corvinhall", [](const fs::path& p) { fs::create_directories(p); }, error_of("import", kWrongFile)},
      {"fifo.corvinhall", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       error_of("import", kWrongFile)},
      {"b.corvinhall", [&](const fs::path& p) { fs::create_symlink(dir / "target.bin", p); },
       Json{{"name", "b.corvinhall"}, {"folder", "Downloads"}, {"size", 7}}},
      {"dirlink.corvinhall", [&](const fs::path& p) { fs::create_directory_symlink(host.root(), p); },
       error_of("import", kWrongFile)},
      {"broken.corvinhall", [&](const fs::path& p) { fs::create_symlink(dir / "nothing", p); }, Json("io")},
      {"missing.corvinhall", [](const fs::path&) {}, Json("io")},
  };
  for (const auto& c : cases) {
    fs::path p = dir / c.name;
    c.make(p);
    // Forgetting first makes each case start with no record; otherwise a refused pick would leave
    // the previous case's record for import_picked.
    host.ok("import_forget");
    auto r = pick(p);
    // For io only the code is compared, since the message comes from the system; a failed pick
    // records nothing.
    if (c.expected.is_string()) {
      EXPECT_EQ(r["code"], c.expected) << c.name;
      EXPECT_EQ(host.ok("import_picked"), nullptr) << c.name;
    } else {
      EXPECT_EQ(r, c.expected) << c.name;
      // A good pick is recorded exactly as answered; a refused one leaves null.
      EXPECT_EQ(host.ok("import_picked"), r.contains("code") ? Json() : c.expected) << c.name;
    }
  }
}

TEST_F(PickedFileTest, FolderNameAndReplacement) {
  write_file(dir / "one.corvinhall", "1");
  write_file(dir / "two.corvinhall", "22");
  EXPECT_EQ(pick(dir / "one.corvinhall")["name"], "one.corvinhall");
  // A refused pick keeps the first; a second good pick replaces it.
  EXPECT_EQ(pick(dir / "two.txt")["code"], "import");
  EXPECT_EQ(host.ok("import_picked")["name"], "one.corvinhall");
  EXPECT_EQ(pick(dir / "two.corvinhall")["size"], 2);
  EXPECT_EQ(host.ok("import_picked")["name"], "two.corvinhall");
  // A cancelled dialog answers null and keeps the pick.
  host.fakes().dialogs.answer_file(std::nullopt);
  EXPECT_EQ(host.ok("import_pick"), nullptr);
  EXPECT_EQ(host.ok("import_picked")["name"], "two.corvinhall");

  // A bare relative name has no folder.
  fs::path old = fs::current_path();
  fs::current_path(dir);
  auto info = vault::pick_backup_path(host.states().picked_file, "one.corvinhall");
  fs::current_path(old);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->folder, "");
}

TEST_F(PickedFileTest, ReadRanges) {
  std::string fifty;
  // Fifty letters cycling A to Z, so any wrong offset shows in the compared text.
  for (int i = 0; i < 50; ++i) fifty += static_cast<char>('A' + i % 26);
  write_file(dir / "f.corvinhall", fifty);
  // Reading before any pick is refused, not answered as empty.
  EXPECT_EQ(read(0, 10).json, error_of("import", "Choose the backup file first."));
  pick(dir / "f.corvinhall");
  struct Case {
    std::uint64_t offset, length;
    std::string expected;
  };
  // Ranges at or past the end answer empty bytes with ok, not an error, and longer ranges are cut
  // at the end: 10+100 gives the 40 bytes from 10 to 50. The largest offset with the largest
  // length overflows 64 bits if added.
  const Case cases[] = {
      {0, 0, ""},
      {50, 10, ""},
      {51, 10, ""},
      {18446744073709551615ull, 4294967295ull, ""},
      {10, 100, fifty.substr(10)},
      {0, 50, fifty},
      {49, 1, fifty.substr(49)},
      {3, 4, fifty.substr(3, 4)},
  };
  for (const auto& c : cases) {
    auto r = read(c.offset, c.length);
    ASSERT_TRUE(r.ok) << c.offset << "+" << c.length << ": " << r.json.dump();
    EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), c.expected) << c.offset << "+" << c.length;
  }
  // Arguments out of range are the command layer's refusal, not a read.
  for (Json bad : {Json{{"offset", -1}, {"length", 1}}, Json{{"offset", 0}, {"length", 4294967296ull}},
                   Json{{"offset", 0.5}, {"length", 1}}, Json{{"offset", 0}}}) {
    auto r = host.call("import_read", bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_TRUE(r.json.is_string()) << bad;
  }

  // A file 1000 bytes over the per-read cap: one read of the largest length gets exactly the cap,
  // and a second read from there gets the rest.
  Bytes big(vault::kMaxReadBytes + 1000);
  // Byte values follow the index, so a slice taken from a wrong offset would not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 251);
  write_file(dir / "big.corvinhall", std::string(big.begin(), big.end()));
  pick(dir / "big.corvinhall");
  auto r = read(0, 4294967295ull);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bytes.size(), vault::kMaxReadBytes);
  EXPECT_EQ(r.bytes, Bytes(big.begin(), big.begin() + vault::kMaxReadBytes));
  r = read(vault::kMaxReadBytes, 4294967295ull);
  EXPECT_EQ(r.bytes, Bytes(big.begin() + vault::kMaxReadBytes, big.end()));
}

TEST_F(PickedFileTest, ChangesAreDetectedOnReadAndDelete) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"size", [](const fs::path& p) { write_file(p, "0123456789x"); }},
      {"time only",
       [](const fs::path& p) {
         // Access time is left alone and only the modification time moves, so size and name stay
         // the same and only the recorded time differs.
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000000, 5}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
      {"renamed", [](const fs::path& p) { fs::rename(p, p.string() + ".moved"); }},
      {"removed", [](const fs::path& p) { fs::remove(p); }},
      {"replaced by a FIFO",
       [](const fs::path& p) {
         fs::remove(p);
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       }},
  };
  for (const auto& c : cases) {
    // Every case reuses this name, so whatever the previous case left (the file, a FIFO or the
    // moved copy) is removed first.
    fs::path p = dir / "c.corvinhall";
    (void)remove_tree(p);
    (void)remove_tree(p.string() + ".moved");
    write_file(p, "0123456789");
    Json info = pick(p);
    ASSERT_EQ(info["size"], 10) << c.what;
    c.change(p);
    // Read and delete both check the file against the pick and refuse with the same message.
    EXPECT_EQ(read(0, 10).json, error_of("import", kChanged)) << c.what;
    EXPECT_EQ(host.fail("import_delete_picked"), error_of("import", kChanged)) << c.what;
    // The record stays until the user picks again or it is forgotten.
    EXPECT_EQ(host.ok("import_picked"), info) << c.what;
  }
  // Forget clears the record and answers null; forgetting with nothing picked also answers null.
  host.ok("import_forget");
  EXPECT_EQ(host.ok("import_picked"), nullptr);
  EXPECT_EQ(host.ok("import_forget"), nullptr);
}

TEST_F(PickedFileTest, DeleteRemovesTheFileAndForgetsIt) {
  // Delete with nothing picked has its own refusal, not io.
  EXPECT_EQ(host.fail("import_delete_picked"), error_of("import", "There's no backup file to delete."));
  write_file(dir / "d.corvinhall", "abc");
  pick(dir / "d.corvinhall");
  // A successful delete also forgets the pick, so a later read asks for a pick again.
  EXPECT_EQ(host.ok("import_delete_picked"), nullptr);
  EXPECT_FALSE(fs::exists(dir / "d.corvinhall"));
  EXPECT_EQ(host.ok("import_picked"), nullptr);
  EXPECT_EQ(read(0, 1).json, error_of("import", "Choose the backup file first."));

  // Deleting a picked link removes the link, not the file it names.
  write_file(dir / "real.bin", "abc");
  fs::create_symlink(dir / "real.bin", dir / "l.corvinhall");
  pick(dir / "l.corvinhall");
  EXPECT_EQ(host.ok("import_delete_picked"), nullptr);
  EXPECT_FALSE(fs::is_symlink(dir / "l.corvinhall"));
  EXPECT_TRUE(fs::exists(dir / "real.bin"));

  // A removal that fails after the identity check answers io, and the pick is gone all the same.
  write_file(dir / "u.corvinhall", "abc");
  pick(dir / "u.corvinhall");
  {
    test::Unremovable stuck(dir, dir / "u.corvinhall");
    if (!stuck.ok()) GTEST_SKIP() << "cannot make an unremovable file here";
    // The removal fails after the pick is confirmed, so the answer is io rather than the change
    // message, and the record is dropped anyway.
    EXPECT_EQ(host.fail("import_delete_picked")["code"], "io");
  }
  EXPECT_TRUE(fs::exists(dir / "u.corvinhall"));
  EXPECT_EQ(host.ok("import_picked"), nullptr);
}

// The file is still the one picked but cannot be opened (no descriptor left
// here): that is an io failure, not a change, and the pick stays.
TEST_F(PickedFileTest, UnchangedFileThatCannotBeOpenedIsIo) {
  write_file(dir / "o.corvinhall", "abc");
  Json info = pick(dir / "o.corvinhall");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // dup answers the lowest free descriptor. Closing it and setting the soft limit to that number
  // leaves no descriptor the next open may take, so the open fails with too many open files. For
  // example, if 0 to 3 are open, dup answers 4, and a limit of 4 allows only 0 to 3.
  int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  struct rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto r = read(0, 3);
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, error_of("io", "Too many open files (os error 24)"));
  // An open failure on an unchanged file keeps the pick, and the same read succeeds once
  // descriptors are free.
  EXPECT_EQ(host.ok("import_picked"), info);
  r = read(0, 3);
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "abc");
}

TEST_F(PickedFileTest, PoisonedLockAnswers) {
  write_file(dir / "p.corvinhall", "abc");
  pick(dir / "p.corvinhall");
  // Poisons the state shared by the import commands. Even a fresh pick of the same good file is
  // then refused, and no command removes the file.
  host.states().picked_file.poison();
  EXPECT_EQ(pick(dir / "p.corvinhall"), error_of("import", kChanged));
  EXPECT_EQ(read(0, 1).json, error_of("import", kChanged));
  EXPECT_EQ(host.fail("import_delete_picked"), error_of("import", kChanged));
  EXPECT_EQ(host.ok("import_picked"), nullptr);
  EXPECT_EQ(host.ok("import_forget"), nullptr);
  EXPECT_TRUE(fs::exists(dir / "p.corvinhall"));
}

}  // namespace
}  // namespace corvinhall

/*
 * Tests how dropped files and second-launch arguments become exactly one kImportFileEvent. A
 * single regular file whose extension is corvinhall in any case gives an Ok payload with its name,
 * its parent folder's name and its byte size. Anything else gives an Err with a message. A drop
 * that is accepted records the file in states.picked_file, and a refusal leaves any earlier pick
 * in place. Further cases check path_extension and backup_argument directly. Each case builds a
 * fresh Harness with a Downloads folder made by Files.
 */
#include "app/file_drop.h"

#include <gtest/gtest.h>

#include "desktop_harness.h"
#include "vault/picked_file.h"

namespace corvinhall {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::write_text;

constexpr const char* kWrongFile = "Choose the .corvinhall file you made on your phone.";

// A folder of candidates: a backup in capitals, a plain backup, a text file,
// a folder named like a backup, and links to a backup and to a folder.
struct Files {
  // The contents fix the expected sizes: Family.CORVINHALL is 5 bytes and vault.corvinhall is 3.
  // Through its link, link.corvinhall also reports 3.
  explicit Files(const fs::path& root) : dir(root / "Downloads") {
    write_text(dir / "Family.CORVINHALL", "12345");
    write_text(dir / "vault.corvinhall", "abc");
    write_text(dir / "notes.txt", "n");
    fs::create_directories(dir / "folder.corvinhall");
    fs::create_symlink(dir / "vault.corvinhall", dir / "link.corvinhall");
    fs::create_directory_symlink(dir / "folder.corvinhall", dir / "dirlink.corvinhall");
  }
  fs::path dir;
};

// Payload shapes compared against the emitted event: one key, "Ok" or "Err".
Json ok(const std::string& name, const std::string& folder, std::uint64_t size) {
  return Json{{"Ok", Json{{"name", name}, {"folder", folder}, {"size", size}}}};
}
Json refused(const std::string& message) { return Json{{"Err", Json{{"message", message}}}}; }

TEST(FileDrop, AnnouncesOneBackupOrRefuses) {
  struct Case {
    const char* what;
    std::vector<std::string> names;  // inside the Downloads folder
    Json payload;
    std::optional<std::string> picked;  // name of the picked file afterwards
  };
  // Zero or several files always give kDropOneFile, whatever their types. A folder or a link to
  // one is refused with kWrongFile despite its matching extension.
  const Case cases[] = {
      {"capital extension", {"Family.CORVINHALL"}, ok("Family.CORVINHALL", "Downloads", 5), "Family.CORVINHALL"},
      {"link to a backup, under the link's name",
       {"link.corvinhall"},
       ok("link.corvinhall", "Downloads", 3),
       "link.corvinhall"},
      {"two files, one of them a backup", {"vault.corvinhall", "notes.txt"}, refused(std::string(kDropOneFile)), {}},
      {"two backups", {"vault.corvinhall", "Family.CORVINHALL"}, refused(std::string(kDropOneFile)), {}},
      {"no files", {}, refused(std::string(kDropOneFile)), {}},
      {"a folder", {"folder.corvinhall"}, refused(kWrongFile), {}},
      {"a link to a folder", {"dirlink.corvinhall"}, refused(kWrongFile), {}},
      {"another extension", {"notes.txt"}, refused(kWrongFile), {}},
  };
  for (const auto& c : cases) {
    Harness h;
    Files files(h.home.path());
    std::vector<fs::path> paths;
    for (const auto& n : c.names) paths.push_back(files.dir / n);
    on_file_drop(h.app, paths);
    auto events = h.emitted(kImportFileEvent);
    ASSERT_EQ(events.size(), 1u) << c.what;
    EXPECT_EQ(events[0], c.payload) << c.what;
    auto info = vault::picked_info(h.states.picked_file);
    EXPECT_EQ(info ? std::optional<std::string>(info->name) : std::nullopt, c.picked) << c.what;
  }
}

// Every drop, refused or not, emits one event, three in all. Only the first drop was accepted, so
// its file stays picked.
TEST(FileDrop, ARefusedDropKeepsTheEarlierPick) {
  Harness h;
  Files files(h.home.path());
  on_file_drop(h.app, {files.dir / "vault.corvinhall"});
  on_file_drop(h.app, {files.dir / "notes.txt"});
  on_file_drop(h.app, {files.dir / "vault.corvinhall", files.dir / "Family.CORVINHALL"});
  auto info = vault::picked_info(h.states.picked_file);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "vault.corvinhall");
  EXPECT_EQ(h.emitted(kImportFileEvent).size(), 3u);
}

TEST(SecondLaunch, ShowsTheWindowAndAnnouncesTheFirstBackupArgument) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // "{dir}" stands for the Downloads folder
    std::string cwd;                // "{dir}", "" or another folder
    std::vector<Json> events;
  };
  // The first argument is the program and is skipped. The first later argument with the backup
  // extension is taken, and a missing file yields the operating system's error without trying
  // later arguments. ".corvinhall" alone has no extension, so it is ignored.
  const Case cases[] = {
      {"no arguments", {"corvinhall"}, "{dir}", {}},
      {"no program either", {}, "{dir}", {}},
      {"text file then backup",
       {"corvinhall", "{dir}/notes.txt", "{dir}/vault.corvinhall"},
       "",
       {ok("vault.corvinhall", "Downloads", 3)}},
      {"missing backup stops the search",
       {"corvinhall", "{dir}/gone.corvinhall", "{dir}/vault.corvinhall"},
       "",
       {refused("No such file or directory (os error 2)")}},
      {"a name made of the dot and the extension", {"corvinhall", "{dir}/.corvinhall"}, "", {}},
      {"a folder named like a backup", {"corvinhall", "{dir}/folder.corvinhall"}, "", {refused(kWrongFile)}},
      {"a trailing separator", {"corvinhall", "{dir}/folder.corvinhall/"}, "", {refused(kWrongFile)}},
      {"capital extension", {"corvinhall", "{dir}/Family.CORVINHALL"}, "", {ok("Family.CORVINHALL", "Downloads", 5)}},
      {"relative name, resolved in the second launch's folder",
       {"corvinhall", "vault.corvinhall"},
       "{dir}",
       {ok("vault.corvinhall", "Downloads", 3)}},
      {"relative path with a folder part",
       {"corvinhall", "Downloads/Family.CORVINHALL"},
       "{home}",
       {ok("Family.CORVINHALL", "Downloads", 5)}},
      {"the program's own name is never taken", {"{dir}/vault.corvinhall"}, "", {}},
  };
  for (const auto& c : cases) {
    Harness h;
    Files files(h.home.path());
    // Replaces only the first occurrence of each placeholder, which is enough for these arguments.
    auto expand = [&](std::string s) {
      for (auto [key, value] : {std::pair<std::string, fs::path>{"{dir}", files.dir}, {"{home}", h.home.path()}})
        if (auto p = s.find(key); p != std::string::npos) s.replace(p, key.size(), value.string());
      return s;
    };
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(expand(a));
    on_second_instance(h.app, args, expand(c.cwd));
    // The window is shown once on every second launch, even when no event is emitted.
    EXPECT_EQ(h.fakes.window.shows, 1) << c.what;
    EXPECT_EQ(h.emitted(kImportFileEvent), c.events) << c.what;
  }
}

TEST(SecondLaunch, ExtensionOfAnArgument) {
  struct Case {
    std::string arg;
    std::optional<std::string> ext;
  };
  // A trailing separator or "/." is looked through to the last name, and "x." has an empty
  // extension rather than none. Dot-files, "." and ".." have none.
  const Case cases[] = {
      {"a.corvinhall", "corvinhall"},
      {"dir/b.Corvinhall", "Corvinhall"},
      {"a.b.corvinhall", "corvinhall"},
      {"x.corvinhall/", "corvinhall"},
      {"x.corvinhall/.", "corvinhall"},
      {"x.", ""},
      {".corvinhall", std::nullopt},
      {"dir/.corvinhall", std::nullopt},
      {"noext", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"a.corvinhall/..", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = path_extension(c.arg);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.ext) << c.arg;
  }
  // Index 2 is chosen because the match ignores case and index 0 is never considered. A lone
  // program argument therefore gives nullopt.
  EXPECT_EQ(backup_argument({"p", "a.txt", "b.CORVINHALL", "c.corvinhall"}), std::optional<std::size_t>(2));
  EXPECT_EQ(backup_argument({"p.corvinhall"}), std::nullopt);
}

}  // namespace
}  // namespace corvinhall

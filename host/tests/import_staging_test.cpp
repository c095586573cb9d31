/*
 * Tests the staging folder, import-files under the data folder, where an import's files are
 * written before a session binds them. Names must fit one fixed pattern. import_stage_write takes
 * a raw body named by the qz-name header, appends only when qz-append is exactly 1, and refuses
 * links and FIFOs; delete and hash take the same names. A lock advances a count in the StagingArea
 * and wipes the folder, and each write holds a ticket with the count from its admission, so work
 * admitted before a lock stages nothing after it. StagedText maps a staged file, accepts only
 * UTF-8, and notices any change while it is bound.
 */
#include "vault/import_staging.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>

#include "support/digest.h"
#include "support/text.h"
#include "vault_fixture.h"

namespace corvinhall {
namespace {

using testing::error_of;
using testing::Host;
namespace fs = std::filesystem;

// The refusal for any name outside the pattern.
const char* kNotStaged = "That isn't a file an import writes.";

TEST(StagingNames, OnlyTheFixedPatternPasses) {
  struct Case {
    std::string name;
    bool ok;
  };
  // From these cases: up to 80 letters, digits and dashes before a lowercase .enc. Dots,
  // underscores, spaces, non-ASCII bytes, separators, a trailing newline and an empty stem all
  // fail.
  const Case cases[] = {
      {"a.enc", true},
      {std::string(80, 'x') + ".enc", true},
      {"Doc-9-ABC.enc", true},
      {".enc", false},
      {std::string(81, 'x') + ".enc", false},
      {"a_b.enc", false},
      {"a.b.enc", false},
      {"a.ENC", false},
      {"a.enc.enc", false},
      {"a b.enc", false},
      {"\xc3\xa9.enc", false},
      {"a\\b.enc", false},
      {"..enc", false},
      {"../a.enc", false},
      {"a/b.enc", false},
      {"a.enc\n", false},
      {"", false},
      {"a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vault::is_staging_name(c.name), c.ok) << c.name;
    // Its success matches is_staging_name in every case, and its error carries kNotStaged.
    auto p = vault::staging_path("/f", c.name);
    EXPECT_EQ(p.ok(), c.ok) << c.name;
    if (!p) EXPECT_EQ(p.error().message(), kNotStaged);
  }
}

class Staging : public ::testing::Test {
 protected:
  // Sends the body as raw bytes, not JSON, with the given headers.
  testing::CallResult write(const Bytes& body, std::map<std::string, std::string> headers) {
    return host.call_raw("import_stage_write", body, std::move(headers));
  }
  // Reads a staged file back by name.
  std::string staged(const std::string& name) { return testing::read_file(host.data() / "import-files" / name); }
  Host host;
};

TEST_F(Staging, HeadersDecideNameAndAppend) {
  struct Case {
    std::string what;
    std::optional<std::string> name, append;
    std::string body;
    std::string before;                // the file's content before the write ("" and missing: none)
    Json error;                        // null: success
    std::optional<std::string> after;  // the file afterwards
  };
  // Longer than the host's write slice, and not a multiple of it; no two slices alike.
  std::string several(3 * 256 * 1024 + 5, '\0');
  // The letter step of 7 shifts every 4099 bytes, an odd count, so a slice written twice or out of
  // place changes the file.
  for (std::size_t i = 0; i < several.size(); ++i) several[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
  // Only the exact header value 1 appends: 0, true, 01, a leading blank or a trailing control byte
  // all truncate. A name with control or high bytes counts as no name at all, while a tab passes
  // that test and then fails the name rule.
  const Case cases[] = {
      {"create", "a.enc", std::nullopt, "abc", "", nullptr, "abc"},
      {"a body of several slices", "a.enc", std::nullopt, several, "abc", nullptr, several},
      {"a body of several slices appended", "a.enc", "1", several, "abc", nullptr, "abc" + several},
      {"append 1", "a.enc", "1", "defg", "abc", nullptr, "abcdefg"},
      {"append 0 truncates", "a.enc", "0", "x", "abc", nullptr, "x"},
      {"append true truncates", "a.enc", "true", "x", "abc", nullptr, "x"},
      {"append 01 truncates", "a.enc", "01", "x", "abc", nullptr, "x"},
      {"append with a blank truncates", "a.enc", " 1", "x", "abc", nullptr, "x"},
      {"append with a bad byte truncates", "a.enc", "1\x01", "x", "abc", nullptr, "x"},
      {"empty body truncates", "a.enc", std::nullopt, "", "abc", nullptr, ""},
      {"empty body appended keeps", "a.enc", "1", "", "abc", nullptr, "abc"},
      {"empty body appended creates", "b.enc", "1", "", "", nullptr, ""},
      {"no name", std::nullopt, std::nullopt, "x", "", error_of("import", "No file name."), std::nullopt},
      {"name with a control byte", "a\x01.enc", std::nullopt, "x", "", error_of("import", "No file name."),
       std::nullopt},
      {"name with a high byte", "\xc3\xa9.enc", std::nullopt, "x", "", error_of("import", "No file name."),
       std::nullopt},
      {"name with a tab passes the header test", "a\t.enc", std::nullopt, "x", "", error_of("import", kNotStaged),
       std::nullopt},
      {"empty name", "", std::nullopt, "x", "", error_of("import", kNotStaged), std::nullopt},
      {"path name", "../a.enc", std::nullopt, "x", "", error_of("import", kNotStaged), std::nullopt},
  };
  for (const auto& c : cases) {
    (void)remove_tree(host.data() / "import-files");
    // Each case starts with no staging folder; a nonempty before then creates the file it starts
    // from.
    if (!c.before.empty()) {
      fs::create_directories(host.data() / "import-files");
      testing::write_file(host.data() / "import-files" / *c.name, c.before);
    }
    std::map<std::string, std::string> headers;
    if (c.name) headers["qz-name"] = *c.name;
    if (c.append) headers["qz-append"] = *c.append;
    auto r = write(Bytes(c.body.begin(), c.body.end()), headers);
    // A successful write answers null.
    if (c.error.is_null()) {
      EXPECT_TRUE(r.ok) << c.what << ": " << r.json.dump();
      EXPECT_EQ(r.json, nullptr) << c.what;
    } else {
      EXPECT_FALSE(r.ok) << c.what;
      EXPECT_EQ(r.json, c.error) << c.what;
    }
    if (c.after) {
      EXPECT_EQ(staged(*c.name), *c.after) << c.what;
    } else if (c.before.empty()) {
      // A refused name creates nothing, not even the folder.
      EXPECT_FALSE(fs::exists(host.data() / "import-files")) << c.what;
    }
  }
}

TEST_F(Staging, JsonBodyIsRefusedAfterTheNameCheck) {
  // With no qz-name, the answer is about the name even though the body is JSON.
  auto r = host.call("import_stage_write", Json::object(), {});
  EXPECT_EQ(r.json, error_of("import", "No file name."));
  r = host.call("import_stage_write", Json::object(), {{"qz-name", "a.enc"}});
  EXPECT_EQ(r.json, error_of("import", "Expected raw bytes."));
  // The body is checked before the name rule.
  r = host.call("import_stage_write", Json::object(), {{"qz-name", "../a.enc"}});
  EXPECT_EQ(r.json, error_of("import", "Expected raw bytes."));
  // Nothing was written, not even the folder.
  EXPECT_FALSE(fs::exists(host.data() / "import-files"));
}

TEST_F(Staging, NeverWritesThroughALinkOrIntoAFifo) {
  fs::path folder = host.data() / "import-files";
  fs::create_directories(folder);
  fs::path target = host.root() / "target.txt";
  testing::write_file(target, "keep");
  fs::create_symlink(target, folder / "link.enc");
  // A FIFO with no reader would block a writer opening it; the write must answer io instead.
  ASSERT_EQ(::mkfifo((folder / "fifo.enc").c_str(), 0600), 0);
  for (const char* name : {"link.enc", "fifo.enc"}) {
    // Truncating and appending opens must both refuse.
    for (const char* append : {"0", "1"}) {
      auto r = write(Bytes{'x'}, {{"qz-name", name}, {"qz-append", append}});
      EXPECT_FALSE(r.ok) << name;
      EXPECT_EQ(r.json["code"], "io") << name;
    }
  }
  // The link's target outside the folder keeps its content.
  EXPECT_EQ(testing::read_file(target), "keep");
}

TEST_F(Staging, DeleteAndHash) {
  fs::path folder = host.data() / "import-files";
  // Missing file and missing folder are no error; a bad name is.
  EXPECT_EQ(host.ok("import_stage_delete", {{"name", "a.enc"}}), nullptr);
  EXPECT_EQ(host.fail("import_stage_delete", {{"name", "../a.enc"}}), error_of("import", kNotStaged));
  // Hashing a missing file answers null rather than an error.
  EXPECT_EQ(host.ok("import_stage_hash", {{"name", "a.enc"}}), nullptr);
  EXPECT_EQ(host.fail("import_stage_hash", {{"name", "a..enc"}}), error_of("import", kNotStaged));

  // An empty body creates an empty staged file.
  ASSERT_TRUE(write({}, {{"qz-name", "empty.enc"}}).ok);
  // An empty staged file still hashes to a digest, unlike a missing one.
  EXPECT_EQ(host.ok("import_stage_hash", {{"name", "empty.enc"}}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Larger than the hashing buffer, sent in two appended pieces.
  Bytes big(3 * 1024 * 1024 + 17);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31 + 7);
  // The first piece truncates any old file and the second appends the rest, so the digest covers
  // both in order.
  ASSERT_TRUE(write(Bytes(big.begin(), big.begin() + 1000), {{"qz-name", "big.enc"}, {"qz-append", "0"}}).ok);
  ASSERT_TRUE(write(Bytes(big.begin() + 1000, big.end()), {{"qz-name", "big.enc"}, {"qz-append", "1"}}).ok);
  // sha256 over the same bytes, held in memory.
  EXPECT_EQ(host.ok("import_stage_hash", {{"name", "big.enc"}}), hex_lower(sha256(big)));

  // A link or a FIFO is not a staged file: no digest, and hashing never blocks.
  testing::write_file(host.root() / "t", "t");
  fs::create_symlink(host.root() / "t", folder / "link.enc");
  ASSERT_EQ(::mkfifo((folder / "fifo.enc").c_str(), 0600), 0);
  // Both answer null, the same as a missing file.
  EXPECT_EQ(host.ok("import_stage_hash", {{"name", "link.enc"}}), nullptr);
  EXPECT_EQ(host.ok("import_stage_hash", {{"name", "fifo.enc"}}), nullptr);

  EXPECT_EQ(host.ok("import_stage_delete", {{"name", "big.enc"}}), nullptr);
  EXPECT_FALSE(fs::exists(folder / "big.enc"));
  // Deleting a link removes the link, never its target.
  EXPECT_EQ(host.ok("import_stage_delete", {{"name", "link.enc"}}), nullptr);
  EXPECT_TRUE(fs::exists(host.root() / "t"));
}

TEST_F(Staging, NoDataFolderIsAnIoError) {
  // The data folder is resolved before the name rule is applied.
  const CommandCall calls[] = {
      {"import_stage_hash", Json{{"name", "a.enc"}}, {}, "main"},
      {"import_stage_hash", Json{{"name", "../a.enc"}}, {}, "main"},
      {"import_stage_delete", Json{{"name", "../a.enc"}}, {}, "main"},
      {"import_stage_write", Bytes{'x'}, {{"qz-name", "../a.enc"}}, "main"},
  };
  // Good and bad names alike answer io, and the raw write fails the same way as the JSON calls.
  for (const auto& c : calls) {
    auto r = host.call_without_data_folder(c);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.json, error_of("io", "unknown path")) << c.name;
  }
}

// The answer when a lock came between a call's admission and its work.
const Json kLockedMeanwhile = error_of("import", "The vault was locked meanwhile.");

// A write admitted before a lock whose body is read only after it: the lock's
// wipe has run before the command, which then must not stage the file again.
TEST(StagingLock, ACallAdmittedBeforeALockStagesNothingAfterIt) {
  struct Case {
    const char* command;
    std::function<CommandCall(Host&, const fs::path& source)> call;
  };
  // 512 KiB, also the size of the file the second command copies from the sync folder.
  const Bytes body(512 * 1024, 'x');
  const Case cases[] = {
      {"import_stage_write",
       [&](Host&, const fs::path&) {
         return CommandCall{"import_stage_write", body, {{"qz-name", "late.enc"}}, "main"};
       }},
      {"sync_folder_copy_out",
       [&](Host& host, const fs::path& source) {
         // The fake folder dialog answers with the Sync folder, and the pick answers a token the
         // copy names its source by.
         host.fakes().dialogs.answer_folder(source.parent_path());
         auto token = host.ok("sync_folder_pick")["token"];
         return CommandCall{
             "sync_folder_copy_out", Json{{"token", token}, {"path", "blob"}, {"name", "late.enc"}}, {}, "main"};
       }},
  };
  for (const auto& c : cases) {
    Host host;
    fs::path source = host.root() / "Sync" / "blob";
    fs::create_directories(source.parent_path());
    testing::write_file(source, std::string(body.begin(), body.end()));
    CommandCall call = c.call(host, source);
    std::promise<void> body_arrives;
    std::promise<Reply> answered;
    auto arrives = body_arrives.get_future().share();
    // The call is admitted now, but its body is read only once body_arrives is set, so the lock
    // below lands between admission and body.
    host.dispatcher().dispatch(
        *find_command(c.command),
        CallSource{[&, arrives]() -> Result<CommandCall, RefusedCall> {
                     // Holds the body read until the lock has run.
                     arrives.wait();
                     return call;
                   },
                   false},
        [&](Reply r) { answered.set_value(std::move(r)); }, MainPoster{});
    // Runs the lock, and its staging wipe, while the call waits.
    ASSERT_TRUE(host.call("lock_fresh_page", Json{{"cause", nullptr}}).ok) << c.command;
    body_arrives.set_value();
    // Waits for the dispatcher's answer to the held call.
    Reply reply = answered.get_future().get();
    // Refused, and the body never reached the folder.
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_FALSE(fs::exists(host.data() / "import-files" / "late.enc")) << c.command;
    // The locked page may still send one: nothing is staged until the fresh
    // page opens the database or an import begins.
    auto again = [&] {
      return c.command == std::string("import_stage_write")
                 ? host.call_raw("import_stage_write", body, {{"qz-name", "late.enc"}})
                 : host.call("sync_folder_copy_out", std::get<Json>(call.body));
    };
    EXPECT_FALSE(again().ok) << c.command;
    EXPECT_FALSE(fs::exists(host.data() / "import-files")) << c.command;
    // Beginning an import is one way staging opens again after a lock.
    host.ok("db_import_begin", {{"snapshotFor", nullptr}});
    auto staged = again();
    EXPECT_TRUE(staged.ok) << c.command << ": " << staged.json.dump();
    // The whole 512 KiB body is staged.
    EXPECT_EQ(fs::file_size(host.data() / "import-files" / "late.enc"), body.size()) << c.command;
  }
}

// A phone sync stages its files before its import begins: the fresh page's
// open lets it, an open the locked page sent before the lock does not.
TEST(StagingLock, TheFreshPagesOpenLetsFilesBeStagedAgain) {
  struct Case {
    const char* what;
    bool open_admitted_after_lock;
    bool staged;
  };
  const Case cases[] = {
      {"the fresh page's open", true, true},
      {"an open admitted before the lock", false, false},
  };
  for (const auto& c : cases) {
    Host host;
    CommandCall open{"db_open", Json::object(), {}, "main"};
    // The open's ticket holds the count from before the lock, as if it had been admitted then.
    if (!c.open_admitted_after_lock) open.locks_when_admitted = host.states().staging.locks.load();
    ASSERT_TRUE(host.call("lock_fresh_page", Json{{"cause", nullptr}}).ok) << c.what;
    // Taken after the lock, so it matches the current count.
    if (c.open_admitted_after_lock) open.locks_when_admitted = host.states().staging.locks.load();
    (void)host.dispatcher().run(*find_command("db_open"), open);
    auto staged = host.call_raw("import_stage_write", Bytes{'x'}, {{"qz-name", "a.enc"}});
    // Only the open admitted after the lock lets staging open again.
    EXPECT_EQ(staged.ok, c.staged) << c.what;
    EXPECT_EQ(fs::exists(host.data() / "import-files" / "a.enc"), c.staged) << c.what;
  }
}

TEST(StagingLock, AnImportBegunBeforeALockDoesNotOpenTheStagingAgain) {
  Host host;
  CommandCall begin{"db_import_begin", Json{{"snapshotFor", nullptr}}, {}, "main"};
  // The begin carries the count from before the lock.
  begin.locks_when_admitted = host.states().staging.locks.load();
  ASSERT_TRUE(host.call("lock_fresh_page", Json{{"cause", nullptr}}).ok);
  Reply reply = host.dispatcher().run(*find_command("db_import_begin"), begin);
  EXPECT_FALSE(reply.ok);
  // begin refuses with kLockedMeanwhile instead of starting a session, and staging stays closed.
  EXPECT_EQ(std::get<Json>(reply.value), kLockedMeanwhile);
  EXPECT_FALSE(host.call_raw("import_stage_write", Bytes{'x'}, {{"qz-name", "a.enc"}}).ok);
  EXPECT_FALSE(fs::exists(host.data() / "import-files"));
}

// The lock may come while a write is under way: at each step of one, it must
// leave nothing staged, and a newer call's file of the same name stands.
TEST(StagingLock, ALockAtAnyStepOfAWriteLeavesNothingStaged) {
  // The three points in a StagedWriter's life where the lock is injected.
  enum class At { BeforeOpen, AfterOpen, AfterWrite };
  struct Case {
    const char* what;
    At at;
    bool append;
    bool wipe;                         // false: the lock's wipe failed and left the folder
    bool newer_call;                   // a call admitted after the lock writes the same name meanwhile
    std::optional<std::string> after;  // the file afterwards
  };
  const Case cases[] = {
      {"before the open", At::BeforeOpen, false, true, false, std::nullopt},
      {"between open and write", At::AfterOpen, false, true, false, std::nullopt},
      {"between write and finish", At::AfterWrite, false, true, false, std::nullopt},
      {"appending, between open and write", At::AfterOpen, true, true, false, std::nullopt},
      {"a wipe that failed, between write and finish", At::AfterWrite, false, false, false, std::nullopt},
      {"a wipe that failed, appending", At::AfterWrite, true, false, false, std::nullopt},
      {"a newer call's file stands", At::AfterOpen, false, true, true, "new"},
      {"a newer call's file stands after a failed wipe", At::AfterWrite, false, false, true, "new"},
  };
  for (const auto& c : cases) {
    Host host;
    // The area whose lock count the tickets are compared with.
    StagingArea& area = host.states().staging;
    fs::path folder = vault::staging_dir(host.data());
    fs::path file = folder / "a.enc";
    if (c.append) {
      // Appending cases start with a file that already holds bytes.
      fs::create_directories(folder);
      testing::write_file(file, "before ");
    }
    auto lock = [&] {
      if (c.wipe) {
        // The full lock, wipe of the folder included.
        vault::clear_staging_for_lock(host.app());
        // The newer call comes in an import begun since.
        if (c.newer_call) ASSERT_TRUE(vault::open_staging_for_import({area, area.locks.load()}, folder));
      } else {
        // A failed wipe still advances the count, so the writer's ticket goes stale though its
        // file stays.
        ++area.locks;
      }
      if (c.newer_call) {
        if (!c.wipe) fs::remove(file);  // its own write replaces the old file, as a truncating write does
        // The newer call's ticket holds the current count, and its write of "new" takes the name.
        ASSERT_TRUE(vault::stage_write({area, area.locks.load()}, folder, "a.enc", as_bytes("new"), false));
      }
    };
    // The writer's ticket holds the count from before any lock.
    vault::StagingTicket ticket{area, area.locks.load()};
    if (c.at == At::BeforeOpen) lock();
    // open makes the folder and file only while its ticket is current.
    auto writer = vault::StagedWriter::open(ticket, folder, "a.enc", c.append);
    if (c.at == At::BeforeOpen) {
      ASSERT_FALSE(writer.ok()) << c.what;
      EXPECT_EQ(error_json(writer.error()), kLockedMeanwhile) << c.what;
      EXPECT_FALSE(fs::exists(folder)) << c.what << ": not even the folder is made";
      continue;
    }
    ASSERT_TRUE(writer.ok()) << c.what;
    if (c.at == At::AfterOpen) lock();
    // Writing still succeeds after a lock; the ticket is checked again at finish.
    ASSERT_TRUE(writer->write(as_bytes("late bytes"))) << c.what;
    if (c.at == At::AfterWrite) lock();
    // Once a lock has come, finish refuses. The expected files show that the writer's file goes
    // whole, earlier appended-to bytes included, while a newer call's file of that name stays.
    auto done = writer->finish();
    ASSERT_FALSE(done.ok()) << c.what;
    EXPECT_EQ(error_json(done.error()), kLockedMeanwhile) << c.what;
    if (c.after) EXPECT_EQ(testing::read_file(file), *c.after) << c.what;
    else EXPECT_FALSE(fs::exists(file)) << c.what;
  }
}

TEST(StagingDir, RemovalTreatsMissingAsRemovedAndKeepsLinkTargets) {
  fs::path root = testing::make_temp_dir();
  fs::path folder = root / "import-files";
  // A folder that is missing counts as removed.
  EXPECT_TRUE(vault::remove_staging_dir(folder));
  fs::create_directories(folder / "sub");
  fs::create_directories(root / "outside");
  testing::write_file(root / "outside" / "keep", "k");
  // A link inside the folder that points to a folder outside it.
  fs::create_directory_symlink(root / "outside", folder / "escape");
  // Removal deletes the link itself, never what it points to.
  EXPECT_TRUE(vault::remove_staging_dir(folder));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(root / "outside" / "keep"));
  (void)remove_tree(root);
}

}  // namespace
}  // namespace corvinhall

namespace corvinhall {
namespace {

// The error check_unchanged answers for any change to a bound staged file.
const char* kChangedWhileBound = "A staged file changed while it was being stored. Import the backup again.";

// Writes text to p, truncating by default or appending with std::ios::app.
void put(const fs::path& p, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(p, std::ios::binary | mode) << text;
}

TEST(StagedText, MapsTheTextAndRefusesAFileThatChangesWhileBound) {
  test::TempDir dir;
  // A new area for the staging writes some cases make.
  StagingArea area;
  fs::path folder = dir.path() / "import-files";
  fs::create_directories(folder);
  fs::path file = folder / "a.enc";
  struct Case {
    const char* name;
    std::function<void()> change;  // nothing: the file is left alone
  };
  const Case cases[] = {
      {"left alone", nullptr},
      {"grows", [&] { put(file, "more", std::ios::app); }},
      {"shrinks", [&] { ASSERT_EQ(::truncate(file.c_str(), 3), 0); }},
      {"replaced by a rename",
       [&] {
         put(folder / "b.enc", "other text");
         fs::rename(folder / "b.enc", file);
       }},
      {"removed", [&] { fs::remove(file); }},
      {"rewritten in place with as many bytes",
       [&] {
         {
           std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
           f << "HELLO";
         }
         // The same second on a coarse clock still counts as a change.
         timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
         // Sets only the modification time, to one second past the epoch; UTIME_OMIT keeps the
         // access time.
         ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
       }},
      {"emptied through the staging write",
       [&] {
         // A truncating staging write replaces the content with x.
         ASSERT_TRUE(vault::stage_write({area, 0}, folder, "a.enc", as_bytes("x"), false).ok());
       }},
      {"appended through the staging write",
       [&] {
         // An appending staging write adds x.
         ASSERT_TRUE(vault::stage_write({area, 0}, folder, "a.enc", as_bytes("x"), true).ok());
       }},
  };
  for (const auto& c : cases) {
    // Each case starts from the same 13-byte text, with ö taking two bytes.
    put(file, "hello, wörld");
    // open maps the file as it is now, and later checks compare against that state.
    auto staged = vault::StagedText::open(file);
    ASSERT_TRUE(staged.ok()) << c.name;
    if (c.change) c.change();
    // The mapped bytes are the ones checked, whatever happened to the name since.
    if (std::string_view(c.name) != "shrinks" && std::string_view(c.name) != "rewritten in place with as many bytes")
      EXPECT_EQ(staged->text(), "hello, wörld") << c.name;
    // Every change must fail, whether it comes through the name or the file's own bytes; a file
    // left alone passes.
    auto same = staged->check_unchanged();
    EXPECT_EQ(same.ok(), c.change == nullptr) << c.name;
    if (!same) EXPECT_EQ(same.error(), vault::DesktopError::io(kChangedWhileBound)) << c.name;
  }
}

TEST(StagedText, RefusesWhatIsNotTextAndReadsEmptyFiles) {
  test::TempDir dir;
  struct Case {
    std::string bytes;
    bool text;
  };
  // Any valid UTF-8 passes, NUL bytes included. An invalid sequence anywhere fails, including one
  // right after a run of whole eight-byte words.
  const Case cases[] = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"plain ascii that runs past one eight-byte step", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xff", false},
      {"abcdefgh\xc3", false},         // cut at the end
      {"\xed\xa0\x80", false},         // a surrogate
      {"\xc0\x80", false},             // an overlong NUL
      {"abcdefghijklmno\x80", false},  // a stray continuation after whole words
  };
  for (const auto& c : cases) {
    fs::path file = dir.path() / "x.enc";
    put(file, c.bytes);
    auto staged = vault::StagedText::open(file);
    // utf8_lossy makes the failing bytes printable in the message.
    ASSERT_EQ(staged.ok(), c.text) << Json(utf8_lossy(c.bytes));
    if (staged) {
      EXPECT_EQ(staged->text(), c.bytes);
      // Even an empty file must answer a non-null pointer.
      EXPECT_NE(staged->text().data(), nullptr) << "an empty text binds as text, not as NULL";
    } else {
      EXPECT_EQ(staged.error(), vault::DesktopError::import("A staged file isn't text."));
    }
  }
}

TEST(StagedText, AStatementSeesTheTextItWasBoundWith) {
  Host h;
  // No live vault, so the working copy starts empty.
  h.ok("db_import_begin", {{"snapshotFor", nullptr}});
  h.exec("CREATE TABLE d (body TEXT)");
  std::string big(3 * 1024 * 1024 + 7, 'Q');
  // The euro sign's three bytes and ! replace four Q's at offset 1000, so the length stays 3 MiB +
  // 7 with one multi-byte character inside.
  big.replace(1000, 4, "\xe2\x82\xac!");
  // Over 3 MiB staged in one write.
  ASSERT_TRUE(h.call_raw("import_stage_write", Bytes(big.begin(), big.end()), {{"qz-name", "big.enc"}}).ok);
  h.run_sql("INSERT INTO d VALUES (?)", {{{"stagedFile", "big.enc"}}});
  // Binding the staged file removes it from the folder.
  EXPECT_FALSE(fs::exists(h.data() / "import-files" / "big.enc"));
  auto rows = h.all("SELECT body = ? AS same, length(CAST(body AS BLOB)) AS n, typeof(body) AS t FROM d", {big});
  // 3,145,735 bytes is 3 × 1,048,576 + 7; the row is stored as text equal to big.
  EXPECT_EQ(rows, Json::parse(R"([{"n":3145735,"same":1,"t":"text"}])"));
}

}  // namespace
}  // namespace corvinhall

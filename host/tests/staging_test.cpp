/*
 * Tests the staging folder for an incoming transfer: the record text naming the vault copy being
 * received and when it began, the rule that picks the byte a transfer resumes from, opening the
 * payload file for a fresh or resumed write, sweeping stale folders, and the queued writer built
 * on top. Each case builds its own folder in a temporary directory and writes the record and
 * payload it needs. It then calls the function and checks the returned offset and whether the
 * folder survived. Times are in milliseconds.
 */
#include "phone/staging.h"

#include <gtest/gtest.h>

#include <fstream>

#include "phone_sim/scripted_phone.h"

namespace corvinhall::phone {
namespace {

namespace fs = std::filesystem;

// Named a day because the cases treat the resume window as 24 hours; boundaries are probed at kDay
// - 1 and exactly kDay.
constexpr std::uint64_t kDay = kResumeWindowMs;
// A fixed clock reading, so every case time is an offset from it and runs repeat exactly.
constexpr std::uint64_t kNow = 1'800'000'000'000ull;

// Creates missing parent folders, then replaces any existing file with exactly these bytes; binary
// mode keeps newlines untranslated.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Payload files only need a length, so they are filled with 'x'; resume_offset is compared against
// that length.
void write_size(const fs::path& p, std::size_t size) { write(p, std::string(size, 'x')); }

TEST(StagingMeta, WrittenFormIsCompactAndOrdered) {
  // Keys come out in the order vaultId, copyId, bytes, startedAt with no spaces, and a quote
  // inside an id is escaped.
  EXPECT_EQ(meta_json(Meta{"v\"1", "c", 8, 9}), R"({"vaultId":"v\"1","copyId":"c","bytes":8,"startedAt":9})");
  // A non-ASCII id and a byte count of 2^60, beyond 32 bits, survive a write and read back
  // unchanged.
  EXPECT_EQ(parse_meta(meta_json(Meta{"vä", "copy", 1ull << 60, kNow})), (Meta{"vä", "copy", 1ull << 60, kNow}));
}

TEST(StagingMeta, ReadFormsAndRefusals) {
  const Meta m{"v", "c", 5, 7};
  struct Case {
    const char* text;
    std::optional<Meta> expected;
  };
  // Accepted: any key order, surrounding whitespace, extra keys with nested values, and a
  // four-element array in field order. Refused: wrong key case, negative, fractional or quoted
  // numbers, a numeric id, a missing or repeated key, trailing text, arrays of the wrong length,
  // empty text and null.
  const Case cases[] = {
      {R"({"vaultId":"v","copyId":"c","bytes":5,"startedAt":7})", m},
      {R"(  {"startedAt":7,"bytes":5,"copyId":"c","vaultId":"v"}  )", m},
      {R"({"vaultId":"v","copyId":"c","bytes":5,"startedAt":7,"extra":[1,{"a":2}]})", m},
      {R"(["v","c",5,7])", m},
      {R"({"VaultId":"v","copyId":"c","bytes":5,"startedAt":7})", std::nullopt},
      {R"({"vaultId":"v","copyId":"c","bytes":-5,"startedAt":7})", std::nullopt},
      {R"({"vaultId":"v","copyId":"c","bytes":5.5,"startedAt":7})", std::nullopt},
      {R"({"vaultId":"v","copyId":"c","bytes":"5","startedAt":7})", std::nullopt},
      {R"({"vaultId":1,"copyId":"c","bytes":5,"startedAt":7})", std::nullopt},
      {R"({"vaultId":"v","copyId":"c","bytes":5})", std::nullopt},
      {R"({"vaultId":"v","vaultId":"w","copyId":"c","bytes":5,"startedAt":7})", std::nullopt},
      {R"({"vaultId":"v","copyId":"c","bytes":5,"startedAt":7} x)", std::nullopt},
      {R"(["v","c",5])", std::nullopt},
      {R"(["v","c",5,7,8])", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  // The input text is printed on failure so the broken case can be found.
  for (const auto& c : cases) EXPECT_EQ(parse_meta(c.text), c.expected) << c.text;
}

TEST(StagingResume, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> meta;  // nothing: no record file
    std::optional<std::size_t> payload;
    Offer offer;
    std::uint64_t now;
    std::uint64_t expected;
    // A mismatch deletes the folder; a match keeps it even when there is nothing to resume.
    bool folder_kept;
  };
  // The record began 1000 ms before kNow, so its window closes at kNow - 1000 + kDay, the sum the
  // boundary cases use.
  const std::string rec = meta_json(Meta{"v", "copy-a", 8'000'000, kNow - 1000});
  const Offer offer{"v", "copy-a", 8'000'000};
  // A 5,000,000-byte payload resumes there, while 9,000,000 bytes is clamped to the recorded
  // 8,000,000. An empty copy id, any vault, copy or size mismatch, a start later than now, or a
  // missing or unreadable record gives 0 and removes the folder.
  const Case cases[] = {
      {"matching partial copy", rec, 5'000'000, offer, kNow, 5'000'000, true},
      {"payload longer than the record", rec, 9'000'000, offer, kNow, 8'000'000, true},
      {"no payload: keep the folder, start at 0", rec, std::nullopt, offer, kNow, 0, true},
      {"version 1 offer never resumes", rec, 5, Offer{"v", "", 8'000'000}, kNow, 0, false},
      {"other vault", rec, 5, Offer{"w", "copy-a", 8'000'000}, kNow, 0, false},
      {"other copy", rec, 5, Offer{"v", "copy-b", 8'000'000}, kNow, 0, false},
      {"other size", rec, 5, Offer{"v", "copy-a", 8'000'001}, kNow, 0, false},
      {"one millisecond inside the window", rec, 5, offer, kNow - 1000 + kDay - 1, 5, true},
      {"exactly 24 hours", rec, 5, offer, kNow - 1000 + kDay, 0, false},
      {"started in the future", rec, 5, offer, kNow - 2000, 0, false},
      {"no record", std::nullopt, 5, offer, kNow, 0, false},
      {"unreadable record", std::string("{"), 5, offer, kNow, 0, false},
  };
  for (const auto& c : cases) {
    // A fresh temporary directory per case, so no case sees another's files.
    phone_sim::TempDir tmp;
    const fs::path dir = tmp.path() / "transfer-incoming";
    fs::create_directories(dir);
    if (c.meta) write(dir / kMetaName, *c.meta);
    if (c.payload) write_size(dir / kPayloadName, *c.payload);
    EXPECT_EQ(resume_offset(dir, c.offer, c.now), c.expected) << c.name;
    EXPECT_EQ(fs::exists(dir), c.folder_kept) << c.name;
  }
}

TEST(StagingResume, ResumingNeverMovesTheStartTime) {
  phone_sim::TempDir tmp;
  const fs::path dir = tmp.path() / "transfer-incoming";
  const Offer offer{"v", "copy-a", 100};
  // 23 hours before kNow, so at kNow the transfer is still an hour inside the window.
  const std::uint64_t first = kNow - 23 * 3'600'000ull;
  ASSERT_TRUE(open_payload(dir, offer, 0, first));
  write_size(dir / kPayloadName, 10);
  // Two resumes in a row: if open_payload rewrote startedAt to now, the final check would still
  // find the window open.
  for (int i = 0; i < 2; ++i) {
    auto off = resume_offset(dir, offer, kNow);
    ASSERT_EQ(off, 10u);
    ASSERT_TRUE(open_payload(dir, offer, off, kNow));
  }
  EXPECT_EQ(read_meta(dir)->started_at, first);
  // An hour past kNow is 24 hours after the first start, so the offset drops to 0; this holds only
  // because the record kept the first time.
  EXPECT_EQ(resume_offset(dir, offer, kNow + 3'600'000), 0u);
}

TEST(StagingOpen, FreshStartWritesTheRecordAndResumeCutsTheTail) {
  phone_sim::TempDir tmp;
  const fs::path dir = tmp.path() / "a" / "transfer-incoming";
  const Offer offer{"v", "copy-a", 10};
  {
    // Offset 0 writes a fresh record with time 42; 12 bytes go in although the offer says 10, and
    // nothing refuses them.
    auto f = open_payload(dir, offer, 0, 42);
    ASSERT_TRUE(f);
    ASSERT_EQ(::write(f->get(), "0123456789AB", 12), 12);
  }
  EXPECT_EQ(read_meta(dir), (Meta{"v", "copy-a", 10, 42}));
  {
    // Opening at offset 4 cuts the payload to 4 bytes before writing, so the old tail "456789AB"
    // is gone and "xy" follows "0123".
    auto f = open_payload(dir, offer, 4, 99);
    ASSERT_TRUE(f);
    ASSERT_EQ(::write(f->get(), "xy", 2), 2);
  }
  std::ifstream in(dir / kPayloadName, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "0123xy");
  EXPECT_EQ(read_meta(dir)->started_at, 42u) << "resuming leaves the record alone";
  // Resuming needs the payload to exist.
  fs::remove(dir / kPayloadName);
  EXPECT_FALSE(open_payload(dir, offer, 4, 99));
}

TEST(StagingSweep, ClearStaleTable) {
  struct Case {
    const char* name;
    bool folder;
    std::optional<std::string> meta;
    std::uint64_t now;
    bool kept;
  };
  // The record starts at kNow; the folder is kept only while now lies in [kNow, kNow + kDay).
  const std::string rec = meta_json(Meta{"v", "c", 8, kNow});
  // A start later than now, a missing record or an array record of the wrong length removes the
  // folder; a missing folder raises no error.
  const Case cases[] = {
      {"fresh record", true, rec, kNow + kDay - 1, true},
      {"exactly 24 hours", true, rec, kNow + kDay, false},
      {"clock went back", true, rec, kNow - 1, false},
      {"no record", true, std::nullopt, kNow, false},
      {"broken record", true, std::string("[1,2]"), kNow, false},
      {"no folder", false, std::nullopt, kNow, false},
  };
  for (const auto& c : cases) {
    phone_sim::TempDir tmp;
    const fs::path dir = tmp.path() / "transfer-incoming";
    if (c.folder) fs::create_directories(dir);
    if (c.meta) write(dir / kMetaName, *c.meta);
    clear_stale(dir, c.now);
    EXPECT_EQ(fs::exists(dir), c.kept) << c.name;
  }
}

// write_queued writes pieces in the order they were queued, an empty piece is harmless, and a
// second call with nothing queued still succeeds.
TEST(StagedPayload, QueuedPiecesLandInOrderAndAResumeAppendsAfterThem) {
  phone_sim::TempDir tmp;
  const fs::path dir = tmp.path() / "transfer-incoming";
  const Offer offer{"v", "copy-0123456789abcdef", 12};
  {
    auto p = StagedPayload::open(dir, offer, 0, 42);
    ASSERT_TRUE(p);
    const std::string a = "0123", b = "4567";
    p->queue(as_bytes(a));
    p->queue({});
    p->queue(as_bytes(b));
    ASSERT_TRUE(p->write_queued());
    ASSERT_TRUE(p->write_queued()) << "nothing queued is nothing to write";
    ASSERT_TRUE(p->flush_data());
  }
  // flush_data has put the eight queued bytes on disk, so a resume reports 8.
  EXPECT_EQ(resume_offset(dir, offer, 43), 8u);
  {
    // Resuming at 6 rather than 8 cuts "67" and appends "xyzw", giving ten bytes.
    auto p = StagedPayload::open(dir, offer, 6, 43);
    ASSERT_TRUE(p);
    const std::string c = "xyzw";
    p->queue(as_bytes(c));
    ASSERT_TRUE(p->write_queued());
    ASSERT_TRUE(p->flush());
  }
  std::ifstream in(dir / kPayloadName, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "012345xyzw");
  // remove deletes the whole staging folder, not only the payload.
  StagedPayload::remove(dir);
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace corvinhall::phone

/*
 * Tests the low-level support helpers on Linux: base64 in standard and URL-safe forms, SHA-256 and
 * HMAC, the Guarded lock's poisoning, the growing receive buffer, secure byte storage, vectored
 * writes through short writes, descriptor-based reading and listing, shared-library loading,
 * returning freed heap to the system, the debounced SettledJob and the InFlightBytes limit. Most
 * tests are case tables that label the failing case. The threaded tests wait with long timeouts
 * and check counts rather than exact timing.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "support/arriving_body.h"
#include "support/digest.h"
#include "support/dir_listing.h"
#include "support/encoding.h"
#include "support/files.h"
#include "support/guarded.h"
#include "support/heap_policy.h"
#include "support/in_flight_bytes.h"
#include "support/secure.h"
#include "support/settled_job.h"
#include "support/shared_library.h"
#include "support/socket_io.h"

namespace corvinhall {
namespace {

TEST(Base64, EncodesAndDecodesRfc4648Vectors) {
  struct Case {
    std::string raw, std, url;
  };
  // The URL-safe form drops padding and uses '-' and '_' where the standard form uses '+' and '/';
  // the last input's bytes map to exactly those characters.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(as_bytes(c.raw)), c.std) << c.raw;
    EXPECT_EQ(base64url_encode(as_bytes(c.raw)), c.url) << c.raw;
    auto d = base64_decode(c.std);
    ASSERT_TRUE(d) << c.std;
    EXPECT_EQ(std::string(d->begin(), d->end()), c.raw);
    auto u = base64url_decode(c.url);
    ASSERT_TRUE(u) << c.url;
    EXPECT_EQ(std::string(u->begin(), u->end()), c.raw);
    // Into a buffer: exactly base64_length characters, nothing written past them.
    ASSERT_EQ(base64_length(c.raw.size()), c.std.size()) << c.raw;
    // Two '#' guards past the end show base64_encode_to writes exactly base64_length characters
    // and no more.
    std::string into(c.std.size() + 2, '#');
    base64_encode_to(as_bytes(c.raw), into.data());
    EXPECT_EQ(into, c.std + "##") << c.raw;
  }
  // Every byte value, at every length of the last group, comes back as it went.
  for (std::size_t n : {255u, 256u, 257u, 3000u}) {
    Bytes raw(n);
    // i * 7 wraps through all byte values, and i / 256 shifts the pattern on each round of 256.
    for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    auto d = base64_decode(base64_encode(raw));
    EXPECT_TRUE(d && *d == raw) << n;
    auto u = base64url_decode(base64url_encode(raw));
    EXPECT_TRUE(u && *u == raw) << n;
  }
}

TEST(Base64, RefusesMalformedText) {
  // Refused: short padding, three pad characters, a character outside the alphabet, leftover
  // non-zero bits ("Zh=="), URL-safe characters in standard text, and a space.
  for (const char* bad : {"Zg=", "Z===", "Zm9v!", "Zh==", "-_8=", "Zm 9v"}) EXPECT_FALSE(base64_decode(bad)) << bad;
  // URL-safe decoding refuses a single leftover character, standard-only characters and any
  // padding.
  for (const char* bad : {"Z", "+/8", "Zg=="}) EXPECT_FALSE(base64url_decode(bad)) << bad;
}

TEST(Digest, Sha256AndHmacKnownAnswers) {
  EXPECT_EQ(hex_lower(sha256(as_bytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower(sha256(as_bytes(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231 test case 2.
  EXPECT_EQ(hex_lower(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Feeding the input in two updates must give the same digest as hashing it whole.
  Sha256Stream s;
  s.update(as_bytes("a"));
  s.update(as_bytes("bc"));
  EXPECT_EQ(s.finish(), sha256(as_bytes("abc")));
}

// A holder alive while an exception unwinds through it marks the guard poisoned; the value it
// wrote stays readable.
TEST(Guarded, PoisonedAfterAHolderUnwinds) {
  Guarded<int> g(1);
  EXPECT_FALSE(g.lock().poisoned());
  try {
    auto l = g.lock();
    *l = 2;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {}
  auto l = g.lock();
  EXPECT_TRUE(l.poisoned());
  EXPECT_EQ(*l, 2);
}

TEST(Guarded, LockTakenInsideACatchBlockIsNotPoisoned) {
  Guarded<int> g(0);
  try {
    throw std::runtime_error("outer");
  } catch (...) {
    auto l = g.lock();  // taken and released while an exception is being handled, not unwinding through it
    *l = 1;
  }
  EXPECT_FALSE(g.lock().poisoned());
}

TEST(ArrivingBody, AClaimUpToABridgePieceIsMetByTheFirstRoom) {
  constexpr std::size_t kPiece = ArrivingBody::kFirstRoom;
  struct Case {
    const char* name;
    std::size_t claimed;  // as a reader claims it: the announced length and the byte that shows the end
    std::size_t first_room;
  };
  // The first room equals the claim up to kPiece + 1 and is capped there; a zero claim still gets
  // kLeastRoom.
  const Case cases[] = {
      {"nothing claimed", 0, ArrivingBody::kLeastRoom},
      {"a small body", 11, 11},
      {"a piece of the bridge's size", kPiece + 1, kPiece + 1},
      {"one byte more", kPiece + 2, kPiece + 1},
      {"a large claim", 512u << 20, kPiece + 1},
  };
  for (const auto& c : cases) {
    ArrivingBody body(c.claimed, 1u << 30);
    EXPECT_EQ(body.room().size(), c.first_room) << c.name;
  }
  // A whole piece arrives in that room and is taken without a move.
  ArrivingBody body(kPiece + 1, 1u << 30);
  auto room = body.room();
  std::fill(room.begin(), room.begin() + kPiece, std::uint8_t{7});
  const std::uint8_t* at = room.data();
  // After a full piece, one byte of room remains for the end marker, and take returns the same
  // storage: its data pointer is unchanged, so nothing was copied.
  body.arrived(kPiece);
  EXPECT_EQ(body.room().size(), 1u) << "the end is seen in the same room";
  Bytes taken = body.take();
  EXPECT_EQ(taken.size(), kPiece);
  EXPECT_EQ(taken.data(), at);
}

TEST(SecureBytes, AppendKeepsContentsAcrossGrowth) {
  SecureBytes b;
  std::string all;
  // A hundred pieces of 1 to 7 bytes make appends cross growth steps; the comparison shows no byte
  // is lost when the buffer reallocates.
  for (int i = 0; i < 100; ++i) {
    std::string piece(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
    b.append(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    all += piece;
  }
  ASSERT_EQ(b.size(), all.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), b.size()), all);
  b.clear();
  EXPECT_TRUE(b.empty());
}

}  // namespace
}  // namespace corvinhall

namespace corvinhall {
namespace {

// Short writes happen on a pipe whose buffer is smaller than the pieces.
// Files take writev, sockets sendmsg: the same bookkeeping of pieces written in part.
TEST(WriteAllVectored, WritesEveryPieceInOrderThroughShortWrites) {
  struct Case {
    const char* what;
    std::vector<std::size_t> sizes;
  };
  // 3000 pieces exceed the usual per-call vector limit of 1024, so the writer must loop over
  // batches; pieces larger than the pipe or socket buffer force writes that stop inside a piece.
  const Case cases[] = {
      {"nothing", {}},
      {"empty pieces", {0, 0, 5, 0}},
      {"more pieces than one call takes", std::vector<std::size_t>(3000, 3)},
      {"pieces larger than the pipe", {200000, 1, 70000}},
      {"pieces larger than the socket buffer", {3000000, 2, 1500000}},
  };
  struct Channel {
    const char* what;
    bool socket;
    int (*write)(int, std::span<const ByteView>);
  };
  // Both writers share one signature: 0 on success, otherwise an errno value.
  const Channel channels[] = {{"pipe", false, write_all_vectored}, {"socket", true, send_all_vectored}};
  for (const auto& ch : channels) {
    for (const auto& c : cases) {
      int fds[2];
      ASSERT_EQ(ch.socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : ::pipe(fds), 0);
      Bytes all;
      std::vector<Bytes> owned;
      for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        Bytes b(c.sizes[i]);
        // Each piece has its own byte pattern, so a piece written twice, skipped or out of order
        // changes read_back.
        for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(i * 31 + k);
        all.insert(all.end(), b.begin(), b.end());
        owned.push_back(std::move(b));
      }
      std::vector<ByteView> pieces(owned.begin(), owned.end());
      Bytes read_back;
      // The reader drains concurrently; without it a write larger than the buffer would block
      // forever.
      std::thread reader([&] {
        std::uint8_t buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) read_back.insert(read_back.end(), buf, buf + n);
      });
      EXPECT_EQ(ch.write(fds[1], pieces), 0) << ch.what << ": " << c.what;
      ::close(fds[1]);
      reader.join();
      ::close(fds[0]);
      EXPECT_EQ(read_back, all) << ch.what << ": " << c.what;
    }
    // A channel whose read end is already closed: with SIGPIPE ignored, the write returns EPIPE
    // instead of killing the process.
    int fds[2];
    ASSERT_EQ(ch.socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : ::pipe(fds), 0);
    ::close(fds[0]);
    ::signal(SIGPIPE, SIG_IGN);
    Bytes one(10, 1);
    std::vector<ByteView> pieces{ByteView(one)};
    EXPECT_EQ(ch.write(fds[1], pieces), EPIPE) << ch.what << ": a closed reader is an error";
    ::close(fds[1]);
  }
}

// Reads stop at the end of the file, not before; a listing keeps its
// directory's descriptor open and usable, and sees no "." or "..".
TEST(FileIo, ReadsUpToTheEndAndListingsLeaveTheDirectoryOpen) {
  // Named after the process id and removed first, so a leftover from an earlier run does no harm.
  const auto dir = std::filesystem::temp_directory_path() / ("support-file-io-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(ensure_private_dir(dir));
  ASSERT_TRUE(write_file_atomic(dir / "ten", as_bytes(std::string("0123456789"))));
  UniqueFd fd = open_file(dir / "ten", O_RDONLY);
  ASSERT_TRUE(fd.valid());
  EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0) << "closed on exec";
  struct Case {
    std::size_t count;
    std::uint64_t at;
    std::string expected;
  };
  // A count past the end returns only what is there, and a read at or beyond the end returns zero
  // bytes, not an error.
  for (const Case& c : {Case{4, 0, "0123"}, Case{20, 3, "3456789"}, Case{5, 10, ""}, Case{5, 99, ""}}) {
    Bytes got(c.count);
    auto n = read_up_to_at(fd.get(), got.data(), got.size(), c.at);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(*n)), c.expected) << c.at;
  }
  Bytes all(64);
  auto n = read_up_to(fd.get(), all.data(), all.size());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 10u) << "the position-free reads left the file's position alone";
  EXPECT_FALSE(read_up_to(-1, all.data(), 1)) << "a failed read answers its errno";

  UniqueFd folder = open_file(dir, O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(folder.valid());
  ASSERT_TRUE(std::filesystem::create_directory(dir / "sub"));
  // Two rounds show the first listing left the descriptor usable and the second one reads from the
  // start again.
  for (int round = 0; round < 2; ++round) {
    std::vector<DirEntry> entries;
    EXPECT_EQ(list_dir(folder.get(), entries), 0);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name + (e.type == DT_DIR ? "/" : ""));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"sub/", "ten"})) << "round " << round;
  }
  EXPECT_EQ(remove_in(folder.get(), "sub", AT_REMOVEDIR), 0);
  // Removing the same name twice reports ENOENT as the return value.
  EXPECT_EQ(remove_in(folder.get(), "sub", AT_REMOVEDIR), ENOENT);
  std::filesystem::remove_all(dir);
}

// What the process holds in memory, in bytes.
std::size_t resident_bytes() {
  // The second field of statm is the resident page count, multiplied by the page size to give
  // bytes.
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Writing one byte every 4096 makes each page of the block resident, not only reserved.
void* touched_block(std::size_t size) {
  auto* p = static_cast<char*>(std::malloc(size));
  for (std::size_t at = 0; at < size; at += 4096) p[at] = 1;
  asm volatile("" : : "g"(p) : "memory");  // the block is used: the compiler keeps it
  return p;
}

TEST(SharedLibrary, OpensByNameAndResolvesOnlySymbolsItHas) {
  // The error text names the library that failed to load.
  auto missing = SharedLibrary::open("libcorvinhall-absent.so.9");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("libcorvinhall-absent.so.9"), std::string::npos) << missing.error();

  auto libm = SharedLibrary::open("libm.so.6");
  ASSERT_TRUE(libm) << libm.error();
  auto* cbrt = reinterpret_cast<double (*)(double)>(libm.value().symbol("cbrt"));
  ASSERT_NE(cbrt, nullptr);
  EXPECT_DOUBLE_EQ(cbrt(27.0), 3.0);
  EXPECT_EQ(libm.value().symbol("corvinhall_no_such_symbol"), nullptr);

  // A moved-from owner resolves nothing and closes nothing; the new owner still resolves.
  SharedLibrary moved = std::move(libm.value());
  EXPECT_EQ(libm.value().symbol("cbrt"), nullptr);
  EXPECT_NE(moved.symbol("cbrt"), nullptr);
}

TEST(HeapPolicy, FreedBlocksGoBackWhenAsked) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer brings its own heap";
#else
  struct Case {
    const char* name;
    std::size_t size, count;
  };
  for (const Case& c : {Case{"blocks the size of a link message", 80u << 10, 800},
                        Case{"pieces of a body, after a larger one was freed", 1u << 20, 64}}) {
    std::free(touched_block(8u << 20));
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < c.count; ++i) blocks.push_back(touched_block(c.size));
    const std::size_t before = resident_bytes();
    // Every other block goes: each freed one lies between two that stay, as in a busy heap, so none joins
    // the heap's end, which the C library gives back by itself.
    for (std::size_t i = 0; i < c.count; i += 2) std::free(std::exchange(blocks[i], nullptr));
    give_back_freed_memory();
    const std::size_t after = resident_bytes();
    // Half the blocks are freed, and at least three quarters of those bytes must leave memory: 800
    // blocks of 80 KiB free 32,000 KiB and require a drop of over 24,000 KiB.
    const std::size_t freed = c.size * c.count / 2;
    EXPECT_LT(after + freed * 3 / 4, before)
        << c.name << ": " << before << " resident, " << freed << " bytes freed, " << after << " after";
    for (void* p : blocks) std::free(p);
  }
#endif
}

TEST(SettledJob, ABurstOfRequestsMakesOneRunOnItsOwnThread) {
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  std::thread::id ran_on;
  // A 200 ms quiet spell: the callback runs on the job's own thread only once requests have
  // stopped that long.
  SettledJob job(std::chrono::milliseconds(200), [&] {
    std::lock_guard<std::mutex> l(mu);
    ++runs;
    ran_on = std::this_thread::get_id();
    cv.notify_all();
  });
  constexpr int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) job.request();
  std::unique_lock<std::mutex> l(mu);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return runs > 0; }));
  EXPECT_NE(ran_on, std::this_thread::get_id());
  l.unlock();
  // A run per request would show here; only a pause of the loop longer than the quiet spell adds one.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  l.lock();
  // Fewer than 20 runs for 200 requests.
  EXPECT_LT(runs, kRequests / 10);
}

TEST(SettledJob, ARequestDuringARunBringsOneMoreRun) {
  std::mutex mu;
  std::condition_variable cv;
  int runs = 0;
  bool open = false;
  // The run blocks until open is set, holding the first run while more requests arrive.
  SettledJob job(std::chrono::milliseconds(1), [&] {
    std::unique_lock<std::mutex> l(mu);
    ++runs;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  });
  job.request();
  std::unique_lock<std::mutex> l(mu);
  ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return runs == 1; }));
  for (int i = 0; i < 5; ++i) job.request();  // while the first run is held
  open = true;
  cv.notify_all();
  // Requests made during a run bring a second run after it ends.
  EXPECT_TRUE(cv.wait_for(l, std::chrono::seconds(30), [&] { return runs == 2; }));
}

TEST(SettledJob, EndingDropsAPendingRun) {
  std::atomic<int> runs{0};
  {
    // An hour's quiet spell leaves the request pending when the job is destroyed, and destruction
    // discards it without running it.
    SettledJob job(std::chrono::hours(1), [&] { ++runs; });
    job.request();
  }
  EXPECT_EQ(runs.load(), 0);
}

TEST(InFlightBytes, AddWaitsForRoomAndCloseWakesIt) {
  // add blocks while the held amount plus the new one would exceed 100.
  InFlightBytes bytes(100);
  ASSERT_TRUE(bytes.add(60));
  ASSERT_TRUE(bytes.add(40)) << "exactly the limit fits";
  EXPECT_EQ(bytes.held(), 100u);

  auto blocked = std::async(std::launch::async, [&] { return bytes.add(30); });
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  bytes.take(20);
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "80 + 30 is over";
  bytes.take(20);
  ASSERT_TRUE(blocked.get());
  EXPECT_EQ(bytes.held(), 90u);

  bytes.take(90);
  // Any amount goes through while nothing is held, so a piece larger than the limit never waits
  // forever.
  EXPECT_TRUE(bytes.add(500)) << "a piece over the limit goes once nothing is in flight";
  auto waiting = std::async(std::launch::async, [&] { return bytes.add(1); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // close wakes a blocked add with false and refuses every later one; bytes already held stay
  // counted, here 500.
  bytes.close();
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(bytes.add(1)) << "closed for good";
  EXPECT_EQ(bytes.held(), 500u);
}

}  // namespace
}  // namespace corvinhall

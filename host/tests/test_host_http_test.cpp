/*
 * Tests the test host's HTTP layer in two ways. One part drives parse_length, keeps_alive and a
 * RequestReader fed through a socket pair, sorting each request into Ok, Refused, BadRequest,
 * TooLarge or Closed. Body admission is a callback on the request head that decides whether a body
 * is kept or skipped. The other part starts the real test host binary, learns its port and key
 * from its first output line, and checks the status codes and connection handling it answers on
 * loopback.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "peak_memory.h"
#include "test_support.h"
#include "testhost/http_request.h"

// The process environment, passed on unchanged to the spawned test host.
extern char** environ;

namespace corvinhall::testhost {
namespace {

TEST(TestHostHttp, LengthsAreDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<std::size_t> value;
  };
  // Only plain decimal digits up to the limit are accepted. Leading zeros are fine, while signs,
  // blanks, exponents, hex and values too large for 64 bits are refused.
  const Case cases[] = {
      {"0", 0},
      {"17", 17},
      {"0017", 17},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"1e3", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {"0x10", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"101", std::nullopt},  // past the limit of 100
  };
  for (const auto& c : cases) EXPECT_EQ(parse_length(c.text, 100), c.value) << '"' << c.text << '"';
}

// Writes `raw` into one end of a socket pair, closes it, and reads requests
// from the other until one is not Ok; answers every outcome in turn.
std::vector<ReadOutcome> read_all(const std::string& raw, std::vector<HttpRequest>& requests,
                                  BodyAdmission admits = {}) {
  std::vector<ReadOutcome> outcomes;
  int fds[2];
  // If the pair cannot be made, the empty result makes read_from answer Closed.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return outcomes;
  // Writing on its own thread lets inputs larger than the socket buffer drain while the reader
  // consumes them, instead of blocking both ends.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < raw.size()) {
      ssize_t n = ::send(fds[0], raw.data() + done, raw.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[0], SHUT_WR);
  });
  // The reader decides per request head whether its body is admitted.
  RequestReader reader(fds[1], std::move(admits));
  for (;;) {
    HttpRequest req;
    outcomes.push_back(reader.next(req));
    // Refused requests are stored too, so callers see them as entries with empty bodies. Any other
    // outcome ends the loop without storing the request.
    if (outcomes.back() != ReadOutcome::Ok && outcomes.back() != ReadOutcome::Refused) break;
    requests.push_back(std::move(req));
  }
  ::close(fds[1]);
  writer.join();
  ::close(fds[0]);
  return outcomes;
}

// Only the first request and its outcome matter here; later ones are read and dropped.
ReadOutcome read_from(const std::string& raw, HttpRequest& req) {
  std::vector<HttpRequest> requests;
  auto outcomes = read_all(raw, requests);
  if (!requests.empty()) req = std::move(requests.front());
  return outcomes.empty() ? ReadOutcome::Closed : outcomes.front();
}

TEST(TestHostHttp, ReadsOneRequestAndRefusesAMalformedOne) {
  struct Case {
    const char* what;
    std::string raw;
    ReadOutcome outcome;
    std::string body;
  };
  // The shared request line and Host header that each body case adds its own headers to.
  const std::string post = "POST /__ipc/db_all HTTP/1.1\r\nHost: x\r\n";
  // Blanks around a length are trimmed, and body bytes that look like a head's end are left alone.
  // Two lengths, even equal ones, are refused, as is a chunked body. A head that grows past
  // kMaxHead is BadRequest, while a connection that ends mid-request is Closed.
  const Case cases[] = {
      {"no body", "GET /__events?after=3 HTTP/1.1\r\nHost: x\r\n\r\n", ReadOutcome::Ok, ""},
      {"no header at all", "GET / HTTP/1.1\r\n\r\n", ReadOutcome::Ok, ""},
      {"a body", post + "Content-Length: 5\r\n\r\nhello", ReadOutcome::Ok, "hello"},
      {"blanks around the length", post + "Content-Length:  \t5 \r\n\r\nhello", ReadOutcome::Ok, "hello"},
      {"the body's bytes are left alone", post + "Content-Length: 4\r\n\r\n\r\n\r\n", ReadOutcome::Ok, "\r\n\r\n"},
      {"a word for a length", post + "Content-Length: abc\r\n\r\n", ReadOutcome::BadRequest, ""},
      {"a negative length", post + "Content-Length: -1\r\n\r\n", ReadOutcome::BadRequest, ""},
      {"a length past 64 bits", post + "Content-Length: 99999999999999999999999\r\n\r\n", ReadOutcome::BadRequest, ""},
      {"an empty length", post + "Content-Length:\r\n\r\n", ReadOutcome::BadRequest, ""},
      {"two lengths", post + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", ReadOutcome::BadRequest, ""},
      {"a chunked body", post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", ReadOutcome::BadRequest, ""},
      {"a length past the limit", post + "Content-Length: 268435457\r\n\r\n", ReadOutcome::TooLarge, ""},
      {"a header without a colon", post + "Broken\r\n\r\n", ReadOutcome::BadRequest, ""},
      {"a request line without a target", "POST\r\n\r\n", ReadOutcome::BadRequest, ""},
      {"a head that never ends", post + std::string(kMaxHead, 'h'), ReadOutcome::BadRequest, ""},
      {"a head that ends past the limit", post + "A: " + std::string(kMaxHead, 'h') + "\r\n\r\n",
       ReadOutcome::BadRequest, ""},
      {"a body cut short", post + "Content-Length: 10\r\n\r\nshort", ReadOutcome::Closed, ""},
      {"a head cut short", post + "Content-Le", ReadOutcome::Closed, ""},
      {"nothing at all", "", ReadOutcome::Closed, ""},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    EXPECT_EQ(read_from(c.raw, req), c.outcome) << c.what;
    // The body is checked only for accepted requests.
    if (c.outcome == ReadOutcome::Ok) EXPECT_EQ(std::string(req.body.begin(), req.body.end()), c.body) << c.what;
  }
  HttpRequest req;
  ASSERT_EQ(read_from(post + "X-Corvinhall-Key: k\r\nContent-Length: 2\r\n\r\n{}", req), ReadOutcome::Ok);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/__ipc/db_all");
  EXPECT_EQ(req.version, "HTTP/1.1");
  // Header names are looked up in lower case, whatever case the request used.
  EXPECT_EQ(req.headers["x-corvinhall-key"], "k");
}

// The admission used below: a body is kept only when the key header equals "k" exactly.
bool keyed(const HttpRequest& req) {
  auto key = req.headers.find("x-corvinhall-key");
  return key != req.headers.end() && key->second == "k";
}

TEST(TestHostHttp, OnlyABodyWithTheKeyIsReadAndARefusedOneIsSkipped) {
  struct Case {
    const char* what;
    std::string raw;
    std::vector<ReadOutcome> outcomes;
    std::vector<std::string> bodies;  // of the requests read or refused, in order
  };
  const std::string next = "POST /n HTTP/1.1\r\nX-Corvinhall-Key: k\r\nContent-Length: 2\r\n\r\n{}";
  const std::string large(100000, 'z');  // past what one read of the head brings
  // A refused body is still consumed from the stream and dropped, so the next request on the
  // connection is read correctly. A head without a body needs no key.
  const Case cases[] = {
      {"with the key",
       "POST /a HTTP/1.1\r\nX-Corvinhall-Key: k\r\nContent-Length: 5\r\n\r\nhello" + next,
       {ReadOutcome::Ok, ReadOutcome::Ok, ReadOutcome::Closed},
       {"hello", "{}"}},
      {"without it",
       "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" + next,
       {ReadOutcome::Refused, ReadOutcome::Ok, ReadOutcome::Closed},
       {"", "{}"}},
      {"with a wrong one",
       "POST /a HTTP/1.1\r\nX-Corvinhall-Key: kk\r\nContent-Length: 5\r\n\r\nhello" + next,
       {ReadOutcome::Refused, ReadOutcome::Ok, ReadOutcome::Closed},
       {"", "{}"}},
      {"a long body without it",
       "POST /a HTTP/1.1\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large + next,
       {ReadOutcome::Refused, ReadOutcome::Ok, ReadOutcome::Closed},
       {"", "{}"}},
      {"a long body with it",
       "POST /a HTTP/1.1\r\nX-Corvinhall-Key: k\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" +
           large + next,
       {ReadOutcome::Ok, ReadOutcome::Ok, ReadOutcome::Closed},
       {large, "{}"}},
      {"no body needs no key",
       "GET /__events HTTP/1.1\r\n\r\n" + next,
       {ReadOutcome::Ok, ReadOutcome::Ok, ReadOutcome::Closed},
       {"", "{}"}},
      {"a refused body cut short", "POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort", {ReadOutcome::Closed}, {}},
  };
  for (const auto& c : cases) {
    std::vector<HttpRequest> requests;
    EXPECT_EQ(read_all(c.raw, requests, keyed), c.outcomes) << c.what;
    std::vector<std::string> bodies;
    for (const auto& req : requests) bodies.emplace_back(req.body.begin(), req.body.end());
    EXPECT_EQ(bodies, c.bodies) << c.what;
  }
}

TEST(TestHostHttp, MemoryFollowsTheBytesOfABodyNotItsLength) {
  // Eight with the key and eight without claim 200 MiB each and send two bytes.
  const std::string claim = "Content-Length: " + std::to_string(200u << 20) + "\r\n\r\nab";
  std::vector<std::string> raws;
  for (int i = 0; i < 16; ++i)
    raws.push_back("POST /a HTTP/1.1\r\n" + std::string(i % 2 == 0 ? "X-Corvinhall-Key: k\r\n" : "") + claim);
  std::vector<std::vector<ReadOutcome>> outcomes(raws.size());
  // Sixteen readers run at once inside the measured call, so lengths turned straight into buffers
  // would show as a rise of gigabytes.
  auto rise = test::peak_rise([&] {
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < raws.size(); ++i)
      readers.emplace_back([&, i] {
        std::vector<HttpRequest> requests;
        outcomes[i] = read_all(raws[i], requests, keyed);
      });
    for (auto& reader : readers) reader.join();
  });
  ASSERT_TRUE(rise) << "the peak resident memory cannot be measured here";
  // The bound allows about a million bytes per connection, scaled by kResidentPerByte, far below
  // the 200 MiB each one claims.
  EXPECT_LT(*rise, 16u * 1000 * 1000 * test::kResidentPerByte);
  // Every connection ends after two bytes of a longer body, so each one ends Closed with nothing
  // stored.
  for (const auto& got : outcomes) EXPECT_EQ(got, std::vector<ReadOutcome>{ReadOutcome::Closed});
}

// Requests that follow each other on one connection: each is read whole and
// apart from the next, whatever the reads happen to bring together.
TEST(TestHostHttp, ReadsRequestsOneAfterAnotherOnOneConnection) {
  auto post = [](const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string big(300 * 1024, 'b');  // longer than the reader's buffer
  // The request line takes 20 characters, "A: " takes 3 and the closing "\r\n\r\n" takes 4.
  // Together with kMaxHead - 40 that makes kMaxHead - 13, so one head fits the limit but two
  // together do not.
  const std::string long_header = "GET /long HTTP/1.1\r\nA: " + std::string(kMaxHead - 40, 'h') + "\r\n\r\n";
  struct Case {
    const char* what;
    std::string raw;
    std::vector<std::string> bodies;  // of the requests read, in order
    ReadOutcome last;
  };
  // Requests are split by their Content-Length, never by searching for a head's end. A malformed
  // or cut-short request after a good one ends the sequence without losing the good one.
  const Case cases[] = {
      {"two in one write", post("/a", "one") + post("/b", "two"), {"one", "two"}, ReadOutcome::Closed},
      {"a body with a head's ending inside",
       post("/a", "x\r\n\r\nGET / HTTP/1.1\r\n\r\n") + post("/b", "2"),
       {"x\r\n\r\nGET / HTTP/1.1\r\n\r\n", "2"},
       ReadOutcome::Closed},
      {"a body longer than the buffer", post("/a", big) + post("/b", "after"), {big, "after"}, ReadOutcome::Closed},
      {"long heads one after another", long_header + long_header + post("/b", "2"), {"", "", "2"}, ReadOutcome::Closed},
      {"a good request, then a bad length",
       post("/a", "ok") + "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
       {"ok"},
       ReadOutcome::BadRequest},
      {"a good request, then one too large",
       post("/a", "ok") + "POST / HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n",
       {"ok"},
       ReadOutcome::TooLarge},
      {"a good request, then one cut short",
       post("/a", "ok") + "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nab",
       {"ok"},
       ReadOutcome::Closed},
  };
  for (const auto& c : cases) {
    std::vector<HttpRequest> requests;
    auto outcomes = read_all(c.raw, requests);
    // Guards the back() call below.
    ASSERT_FALSE(outcomes.empty()) << c.what;
    EXPECT_EQ(outcomes.back(), c.last) << c.what;
    ASSERT_EQ(requests.size(), c.bodies.size()) << c.what;
    for (std::size_t i = 0; i < requests.size(); ++i)
      EXPECT_EQ(std::string(requests[i].body.begin(), requests[i].body.end()), c.bodies[i]) << c.what << " #" << i;
  }
}

TEST(TestHostHttp, KeepsAliveAsTheVersionAndTheClientSay) {
  struct Case {
    const char* version;
    const char* connection;  // nullptr: no header
    bool keeps;
  };
  // HTTP/1.1 keeps the connection open unless told "close", and HTTP/1.0 closes it unless told
  // "keep-alive". Header values match in any letter case.
  const Case cases[] = {
      {"HTTP/1.1", nullptr, true},  {"HTTP/1.1", "keep-alive", true}, {"HTTP/1.1", "close", false},
      {"HTTP/1.1", "Close", false}, {"HTTP/1.0", nullptr, false},     {"HTTP/1.0", "Keep-Alive", true},
      {"HTTP/1.0", "close", false},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.version = c.version;
    if (c.connection != nullptr) req.headers["connection"] = c.connection;
    EXPECT_EQ(keeps_alive(req), c.keeps) << c.version << ' ' << (c.connection ? c.connection : "-");
  }
}

// The real test host, on its own data folder; killed at the end.
class RunningTestHost {
 public:
  // Points the child's standard output at a pipe and reads its first line, "corvinhall-test-host
  // port=... key=...". If any step fails, the key stays empty and the tests stop at their first
  // ASSERT.
  explicit RunningTestHost(const std::filesystem::path& data) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = CORVINHALL_BINARY_DIR "/host/corvinhall-test-host";
    std::string flag = "--data-dir", dir = data.string();
    char* argv[] = {program.data(), flag.data(), dir.data(), nullptr};
    // On a failed spawn pid_ goes back to -1, so the destructor and alive() leave it alone.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[512] = {};
    if (pid_ > 0 && lines != nullptr && std::fgets(line, sizeof line, lines) != nullptr) {
      unsigned port = 0;
      char key[80] = {};
      // %79s leaves room for the terminating NUL in the 80-byte key buffer.
      if (std::sscanf(line, "corvinhall-test-host port=%u key=%79s", &port, key) == 2) {
        port_ = static_cast<std::uint16_t>(port);
        key_ = key;
      }
    }
    // fclose also closes the read end of the pipe, since the stream took it over.
    if (lines != nullptr) std::fclose(lines);
  }
  ~RunningTestHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // waitpid with WNOHANG answers 0 while the child still runs.
  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  const std::string& key() const { return key_; }

  // A new connection to the host, or -1.
  int connect() const {
    // Always connects to the loopback address on the port the child printed.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    return -1;
  }

  // Sends `raw` and answers the status of the response, or 0 without one.
  int status_of(const std::string& raw) const {
    int fd = connect();
    int status = 0;
    if (fd >= 0 && ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(raw.size())) {
      char reply[64] = {};
      // "HTTP/1.1 200" is 12 characters, so more than 12 bytes means the status digits arrived.
      // MSG_WAITALL waits for the full buffer or the end of the stream.
      if (::recv(fd, reply, sizeof reply - 1, MSG_WAITALL) > 12) std::sscanf(reply, "HTTP/1.1 %d", &status);
    }
    ::close(fd);
    return status;
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string key_;
};

TEST(TestHostHttp, AMalformedRequestIsRefusedAndTheHostLivesOn) {
  test::TempDir dir;
  RunningTestHost host(dir.path());
  ASSERT_FALSE(host.key().empty()) << "the test host did not start";
  const std::string version =
      "POST /__ipc/version HTTP/1.1\r\nX-Corvinhall-Key: " + host.key() + "\r\nContent-Length: 2\r\n\r\n{}";
  struct Case {
    std::string raw;
    int status;
  };
  // None of these requests is allowed to stop the host. A malformed length or query is 400 and an
  // oversized length is 413, with or without the key.
  const Case cases[] = {
      {"POST /__ipc/version HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400},
      {"POST /__ipc/version HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", 400},
      {"POST /__ipc/version HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", 413},
      {"GET /__events?after=x HTTP/1.1\r\nX-Corvinhall-Key: " + host.key() + "\r\n\r\n", 400},
      {"GET /__events?after=99999999999999999999999 HTTP/1.1\r\n\r\n", 400},
      {version, 200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host.status_of(c.raw), c.status) << c.raw;
    EXPECT_TRUE(host.alive()) << "the test host ended after: " << c.raw;
  }
}

// One parsed response: its status, and the Connection header's value or empty when there is none.
struct Response {
  int status = 0;  // 0: the connection closed without one
  std::string connection;
};

// Sends `raw` on a connection and reads one whole response from it.
Response exchange(int fd, const std::string& raw) {
  Response r;
  if (::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(raw.size())) return r;
  std::string got;
  char c;
  while (got.find("\r\n\r\n") == std::string::npos) {
    if (::recv(fd, &c, 1, 0) != 1) return r;
    got.push_back(c);
  }
  std::sscanf(got.c_str(), "HTTP/1.1 %d", &r.status);
  std::size_t length = 0;
  // 16 is the length of "Content-Length: ", so the number starts right after it.
  if (auto at = got.find("Content-Length: "); at != std::string::npos) length = std::stoul(got.substr(at + 16));
  if (auto at = got.find("Connection: "); at != std::string::npos)
    r.connection = got.substr(at + 12, got.find("\r\n", at) - at - 12);
  std::string body(length, '\0');
  // A body that arrives short makes the status 0, as if no response had come.
  if (length > 0 && ::recv(fd, body.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) r.status = 0;
  return r;
}

// Whether the peer has closed the connection (nothing more to read).
bool closed_by_peer(int fd) {
  // The five-second receive timeout makes recv fail instead of hanging when the host keeps the
  // connection open; only a clean end of stream counts as closed.
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char c;
  return ::recv(fd, &c, 1, 0) == 0;
}

TEST(TestHostHttp, AKeptAliveConnectionCarriesRequestsUntilAMalformedOne) {
  test::TempDir dir;
  RunningTestHost host(dir.path());
  ASSERT_FALSE(host.key().empty()) << "the test host did not start";
  const std::string version =
      "POST /__ipc/version HTTP/1.1\r\nX-Corvinhall-Key: " + host.key() + "\r\nContent-Length: 2\r\n\r\n{}";
  struct Case {
    const char* what;
    std::string raw;
    int status;
    bool stays_open;
  };
  // A missing or wrong key and an unknown address are answered without closing the connection. A
  // malformed or oversized head closes it, as does a client asking for "Connection: close".
  const Case cases[] = {
      {"a good request", version, 200, true},
      {"no key", "POST /__ipc/version HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", 403, true},
      {"a wrong key", "POST /__ipc/version HTTP/1.1\r\nX-Corvinhall-Key: nope\r\nContent-Length: 2\r\n\r\n{}", 403,
       true},
      {"an unknown address", "GET /nowhere HTTP/1.1\r\n\r\n", 404, true},
      {"a word for a length", "POST /__ipc/version HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400, false},
      {"two lengths", "POST /__ipc/version HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400, false},
      {"a chunked body", "POST /__ipc/version HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, false},
      {"a length past 64 bits", "POST /__ipc/version HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n", 400,
       false},
      {"a length past the limit", "POST /__ipc/version HTTP/1.1\r\nContent-Length: 999999999999\r\n\r\n", 413, false},
      {"a header without a colon", "POST /__ipc/version HTTP/1.1\r\nBroken\r\n\r\n", 400, false},
      {"the client closes",
       "POST /__ipc/version HTTP/1.1\r\nX-Corvinhall-Key: " + host.key() +
           "\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}",
       200, false},
  };
  for (const auto& c : cases) {
    int fd = host.connect();
    ASSERT_GE(fd, 0);
    // A request answered first, so the case meets a connection already in use.
    EXPECT_EQ(exchange(fd, version).status, 200) << c.what;
    Response r = exchange(fd, c.raw);
    EXPECT_EQ(r.status, c.status) << c.what;
    // The host states in its Connection header whether it keeps the connection.
    EXPECT_EQ(r.connection, c.stays_open ? "keep-alive" : "close") << c.what;
    if (c.stays_open) EXPECT_EQ(exchange(fd, version).status, 200) << c.what << ": the connection stays usable";
    else EXPECT_TRUE(closed_by_peer(fd)) << c.what << ": the host closes the connection";
    ::close(fd);
    EXPECT_TRUE(host.alive()) << "the test host ended after: " << c.what;
  }
}

}  // namespace
}  // namespace corvinhall::testhost

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "test_support.h"
#include "testhost/http_request.h"

extern char** environ;

namespace corvinhall::testhost {
namespace {

TEST(TestHostHttp, LengthsAreDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<std::size_t> value;
  };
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

// Writes `raw` into one end of a socket pair, closes it, and reads a request from the other.
ReadOutcome read_from(const std::string& raw, HttpRequest& req) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return ReadOutcome::Closed;
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < raw.size()) {
      ssize_t n = ::send(fds[0], raw.data() + done, raw.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::shutdown(fds[0], SHUT_WR);
  });
  ReadOutcome outcome = read_request(fds[1], req);
  ::close(fds[1]);
  writer.join();
  ::close(fds[0]);
  return outcome;
}

TEST(TestHostHttp, ReadsOneRequestAndRefusesAMalformedOne) {
  struct Case {
    const char* what;
    std::string raw;
    ReadOutcome outcome;
    std::string body;
  };
  const std::string post = "POST /__ipc/db_all HTTP/1.1\r\nHost: x\r\n";
  const Case cases[] = {
      {"no body", "GET /__events?after=3 HTTP/1.1\r\nHost: x\r\n\r\n", ReadOutcome::Ok, ""},
      {"a body", post + "Content-Length: 5\r\n\r\nhello", ReadOutcome::Ok, "hello"},
      {"blanks around the length", post + "Content-Length:  \t5 \r\n\r\nhello", ReadOutcome::Ok, "hello"},
      {"the body's bytes are left alone", post + "Content-Length: 4\r\n\r\n\r\n\r\n", ReadOutcome::Ok, "\r\n\r\n"},
      {"a word for a length", post + "Content-Length: abc\r\n\r\n", ReadOutcome::BadRequest, ""},
      {"a negative length", post + "Content-Length: -1\r\n\r\n", ReadOutcome::BadRequest, ""},
      {"a length past 64 bits", post + "Content-Length: 99999999999999999999999\r\n\r\n", ReadOutcome::BadRequest, ""},
      {"an empty length", post + "Content-Length:\r\n\r\n", ReadOutcome::BadRequest, ""},
      {"a length past the limit", post + "Content-Length: 268435457\r\n\r\n", ReadOutcome::TooLarge, ""},
      {"a header without a colon", post + "Broken\r\n\r\n", ReadOutcome::BadRequest, ""},
      {"a request line without a target", "POST\r\n\r\n", ReadOutcome::BadRequest, ""},
      {"a head that never ends", post + std::string(kMaxHead, 'h'), ReadOutcome::BadRequest, ""},
      {"a body cut short", post + "Content-Length: 10\r\n\r\nshort", ReadOutcome::Closed, ""},
      {"nothing at all", "", ReadOutcome::Closed, ""},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    EXPECT_EQ(read_from(c.raw, req), c.outcome) << c.what;
    if (c.outcome == ReadOutcome::Ok) EXPECT_EQ(std::string(req.body.begin(), req.body.end()), c.body) << c.what;
  }
  HttpRequest req;
  ASSERT_EQ(read_from(post + "X-Corvinhall-Key: k\r\nContent-Length: 2\r\n\r\n{}", req), ReadOutcome::Ok);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/__ipc/db_all");
  EXPECT_EQ(req.headers["x-corvinhall-key"], "k");
}

// The real test host, on its own data folder; killed at the end.
class RunningTestHost {
 public:
  explicit RunningTestHost(const std::filesystem::path& data) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = CORVINHALL_BINARY_DIR "/host/corvinhall-test-host";
    std::string flag = "--data-dir", dir = data.string();
    char* argv[] = {program.data(), flag.data(), dir.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[512] = {};
    if (pid_ > 0 && lines != nullptr && std::fgets(line, sizeof line, lines) != nullptr) {
      unsigned port = 0;
      char key[80] = {};
      if (std::sscanf(line, "corvinhall-test-host port=%u key=%79s", &port, key) == 2) {
        port_ = static_cast<std::uint16_t>(port);
        key_ = key;
      }
    }
    if (lines != nullptr) std::fclose(lines);
  }
  ~RunningTestHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  const std::string& key() const { return key_; }

  // Sends `raw` and answers the status of the response, or 0 without one.
  int status_of(const std::string& raw) const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(raw.size())) {
      char reply[64] = {};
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

}  // namespace
}  // namespace corvinhall::testhost

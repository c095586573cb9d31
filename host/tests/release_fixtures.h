/*
 * make_temp_dir supplies the working folder. MinisignKey::make and TestTls::make run external
 * tools through must_run, which throws on any nonzero exit, so a missing tool fails at setup.
 * ReleaseServer takes a TestTls's files, spawns the Python server and learns both ports from the
 * first line the server prints. Tests then steer it by rewriting the routes file and check it by
 * reading back the request log.
 */
#pragma once
// Test material for the update tests, all made at test time: a throw-away
// minisign key pair signed with the minisign tool, a certificate authority
// and a server certificate for 127.0.0.1 made with the openssl tool, and a
// loopback HTTPS server (with a plain HTTP twin) whose routes a test rewrites.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/encoding.h"
#include "support/json.h"

// The process environment, passed unchanged to every spawned tool and to the server.
extern char** environ;

namespace corvinhall::testing {

namespace fs = std::filesystem;

// Roots the folder at CORVINHALL_TEST_TMP when set, else the system temporary folder. mkdtemp
// rewrites the six X's in place with a unique suffix and creates the folder, so the returned path
// names a folder no other run shares.
inline fs::path make_temp_dir(const std::string& prefix) {
  const char* base = std::getenv("CORVINHALL_TEST_TMP");
  fs::path root = base != nullptr ? fs::path(base) : fs::temp_directory_path();
  fs::create_directories(root);
  std::string tmpl = (root / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// Reads the whole file as bytes; a file that cannot be opened gives empty text.
inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file's content, creating the file if needed.
inline void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Runs a tool (found on PATH, never through a shell) and answers its exit status.
inline int run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // posix_spawnp takes mutable char pointers, so the arguments are copied and the pointers aim
  // into the copy, which outlives the spawn.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input, output and error go to /dev/null, so no tool can wait on the terminal or write
  // into the test output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int e = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A spawn failure, such as a tool not on PATH, and an exit by signal both answer -1, which
  // must_run treats as failure.
  if (e != 0) return -1;
  int status = 0;
  // Retries the wait when a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void must_run(const std::vector<std::string>& args) {
  // The message names the tool and its first argument, e.g. "tool failed: openssl req".
  if (run_tool(args) != 0) throw std::runtime_error("tool failed: " + args[0] + " " + (args.size() > 1 ? args[1] : ""));
}

inline std::string base64_of_file(const fs::path& p) { return base64_encode(as_bytes(read_text(p))); }

// A minisign key pair without a password.
struct MinisignKey {
  fs::path public_file, secret_file;
  std::string public_b64;  // Base64 of the public-key file, as the settings hold it

  static MinisignKey make(const fs::path& dir, const std::string& name) {
    MinisignKey k{dir / (name + ".pub"), dir / (name + ".key"), ""};
    // -G makes the pair, -f overwrites files left from before, and -W leaves the secret key
    // without a password, so signing needs no input.
    must_run({"minisign", "-G", "-f", "-W", "-p", k.public_file.string(), "-s", k.secret_file.string()});
    k.public_b64 = base64_of_file(k.public_file);
    return k;
  }

  // The signature file's text for `file` with `trusted_comment`.
  std::string sign_text(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const {
    fs::path sig = file;
    sig += ".minisig";
    std::vector<std::string> args = {
        "minisign", "-S", "-s", secret_file.string(), "-x", sig.string(), "-t", trusted_comment, "-m", file.string()};
    // -l goes right after -S and asks for the legacy signature form.
    if (legacy) args.insert(args.begin() + 2, "-l");
    must_run(args);
    return read_text(sig);
  }
  // Base64 of the whole signature text rather than the text itself.
  std::string sign(const fs::path& file, const std::string& trusted_comment, bool legacy = false) const {
    return base64_encode(as_bytes(sign_text(file, trusted_comment, legacy)));
  }
};

// A certificate authority and a certificate for 127.0.0.1 signed by it.
struct TestTls {
  fs::path ca_cert, server_cert, server_key;

  static TestTls make(const fs::path& dir) {
    // Both keys are P-256 without passwords, and both certificates are valid for two days.
    TestTls t{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    fs::path ca_key = dir / "ca.key", csr = dir / "server.csr", ext = dir / "server.ext";
    must_run({"openssl",
              "req",
              "-x509",
              "-newkey",
              "ec",
              "-pkeyopt",
              "ec_paramgen_curve:prime256v1",
              "-nodes",
              "-keyout",
              ca_key.string(),
              "-out",
              t.ca_cert.string(),
              "-days",
              "2",
              "-subj",
              "/CN=Update Test CA",
              "-addext",
              "basicConstraints=critical,CA:TRUE",
              "-addext",
              "keyUsage=critical,keyCertSign"});
    must_run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              t.server_key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
    write_text(ext, "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // -CAcreateserial writes a serial-number file beside the CA certificate on first use.
    must_run({"openssl", "x509", "-req", "-in", csr.string(), "-CA", t.ca_cert.string(), "-CAkey", ca_key.string(),
              "-CAcreateserial", "-out", t.server_cert.string(), "-days", "2", "-extfile", ext.string()});
    return t;
  }
};

// The loopback server of fixtures/https_server.py. It ends when this object
// closes its standard input, or when the test process dies.
class ReleaseServer {
 public:
  ReleaseServer(const fs::path& dir, const TestTls& tls) : routes_(dir / "routes.json"), log_(dir / "requests.log") {
    // The routes file exists, as an empty object, from the moment the server starts.
    set_routes(Json::object());
    int in[2], out[2];
    // O_CLOEXEC keeps this process's pipe ends out of the child; dup2 onto 0 and 1 gives the child
    // its own copies without that flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::string script = std::string(CORVINHALL_SOURCE_DIR) + "/host/tests/fixtures/https_server.py";
    std::vector<std::string> args = {"/usr/bin/python3",
                                     script,
                                     "--cert",
                                     tls.server_cert.string(),
                                     "--key",
                                     tls.server_key.string(),
                                     "--routes",
                                     routes_.string(),
                                     "--log",
                                     log_.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    int e = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // The child's ends are closed above. Reading the port line therefore sees end of file if the
    // server dies first, and stdin_ is the server's only input end left open.
    stdin_ = in[1];
    if (e != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start the test server");
    }
    // The server's first output line, read a byte at a time up to the newline, is "https=<port>
    // http=<port>"; an empty or different line throws with that text.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (std::sscanf(line.c_str(), "https=%d http=%d", &https_port_, &http_port_) != 2)
      throw std::runtime_error("test server did not start: " + line);
  }
  // Closing the server's input is its signal to end; waitpid then reaps it, so no zombie stays
  // behind.
  ~ReleaseServer() {
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Copies are refused: two owners would close the same descriptor and wait for the same process
  // twice.
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // Both URLs use the ports the server printed at start.
  std::string https_url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + path;
  }
  std::string http_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(http_port_) + path;
  }
  // Writes a temporary file, then renames it over the routes file, so the server reads either the
  // old routes or the new ones, never a half-written file.
  void set_routes(const Json& routes) {
    fs::path tmp = routes_;
    tmp += ".tmp";
    write_text(tmp, routes.dump());
    fs::rename(tmp, routes_);
  }
  // Every request so far, one "<scheme> <path>" line each.
  std::string requests() const { return read_text(log_); }
  // Empties the log, so a later requests() shows only what follows.
  void clear_requests() { write_text(log_, ""); }

 private:
  fs::path routes_, log_;
  pid_t pid_ = 0;
  int stdin_ = -1;
  int https_port_ = 0, http_port_ = 0;
};

}  // namespace corvinhall::testing

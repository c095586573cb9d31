#include "test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <stdexcept>

#include "app/updates.h"
#include "wiring/all_commands.h"

namespace corvinhall::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  fs::path base = fs::temp_directory_path();
  // The environment variable replaces the system temporary folder as the base, and that folder is
  // created first when it does not exist yet.
  if (const char* t = std::getenv("CORVINHALL_TEST_TMP")) {
    base = t;
    fs::create_directories(base);
  }
  std::string tmpl = (base / "corvinhall-test-XXXXXX").string();
  // mkdtemp writes the random suffix over the XXXXXX in the string's own buffer, so tmpl ends up
  // holding the created path.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are put back on the root folder so remove_all can enter it even when a test
  // took them away. Errors go into ec, so the destructor never throws.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

namespace {

// Sets or clears the immutable flag of `file`.
bool set_immutable(const fs::path& file, bool on) {
  // A read-only descriptor is enough for both flag ioctls.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // Only FS_IMMUTABLE_FL is changed, and every other inode flag read just before is kept.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

Unremovable::Unremovable(fs::path dir, fs::path file) : dir_(std::move(dir)), file_(std::move(file)) {
  // ok_ reports only the method picked by the effective uid. There is no fallback to the other
  // method when it fails.
  ok_ = ::geteuid() != 0 ? ::chmod(dir_.c_str(), 0500) == 0 : set_immutable(file_, true);
}

// Both undo steps run whichever method was used. The folder is reset to 0700 rather than to its
// earlier mode, and a failure to clear the flag is ignored.
Unremovable::~Unremovable() {
  ::chmod(dir_.c_str(), 0700);
  (void)set_immutable(file_, false);
}

namespace {
AppContext make_context() {
  auto made = generated_context(AssetTable{});
  if (!made) throw std::runtime_error(made.error());
  return std::move(*made);
}
}  // namespace

const AppContext& shared_context() {
  // A function-local static is built once and thread-safely. If make_context throws, it stays
  // unbuilt and the next call tries again.
  static const AppContext made = make_context();
  return made;
}

namespace {
CommandRegistry all_commands() {
  CommandRegistry r;
  register_all_commands(r);
  // Tests never reach the real update host: the endpoint is a closed loopback port.
  auto env = std::make_shared<updates::UpdateEnvironment>(*production_update_environment());
  env->settings.endpoint = "https://127.0.0.1:1/desktop/latest.json";
  updates::register_update_commands(r, env);
  return r;
}
}  // namespace

// The dispatcher is declared after app, so app already exists when the dispatcher is built from
// it.
TestApp::TestApp(std::optional<fs::path> data_dir)
    : context(make_context()), fakes(std::move(data_dir)), dispatcher(app, all_commands()) {}

Reply TestApp::call(const std::string& name, std::variant<Json, Bytes> body, std::map<std::string, std::string> headers,
                    std::string window) {
  std::promise<Reply> promise;
  auto answer = promise.get_future();
  CommandCall c{name, std::move(body), std::move(headers), std::move(window)};
  // A false from invoke means no handler, and the callback will not run, so the error is returned
  // without waiting. Otherwise answer.get() blocks until the callback runs, which keeps the
  // promise alive for the lambda's reference to it.
  if (!dispatcher.invoke(std::move(c), [&promise](Reply r) { promise.set_value(std::move(r)); }))
    return Reply::error(Json("Command " + name + " not found"));
  return answer.get();
}

UniqueFd connect_to_loopback(std::uint16_t port, int receive_buffer) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The buffer size is set before connect because the TCP handshake advertises the window that
  // this size limits.
  if (receive_buffer > 0) ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return fd;
}

bool this_process_listens_on(std::uint16_t port) {
  std::set<std::string> inodes;
  std::error_code ec;
  // Each fd link of the form "socket:[4711]" gives an inode. Here substr(8, 13 - 9) keeps "4711"
  // by dropping the 8-character prefix and the closing bracket.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  constexpr const char* kListen = "0A";
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // These are the ten leading columns of a /proc/net/tcp row, and inode is the tenth.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // The port is the hex text after the last colon. In "0100007F:1F90" that is 1F90, which is
      // 8080. Addresses in the tcp6 table hold no colons, so the same rfind works there.
      const auto colon = local.rfind(':');
      if (colon == std::string::npos || state != kListen) continue;
      // The inode must also belong to this process, so a listener of another process on the same
      // port does not count.
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && inodes.count(inode)) return true;
    }
  }
  return false;
}

}  // namespace corvinhall::test

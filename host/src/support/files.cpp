#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>
#include <vector>

namespace corvinhall {

namespace fs = std::filesystem;

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

int write_all(int fd, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int write_all_vectored(int fd, std::span<const ByteView> pieces) {
  std::vector<iovec> left;
  left.reserve(pieces.size());
  for (ByteView p : pieces)
    if (!p.empty()) left.push_back(iovec{const_cast<std::uint8_t*>(p.data()), p.size()});
  std::size_t first = 0;
  while (first < left.size()) {
    int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
    ssize_t n = ::writev(fd, left.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    // Skips what was written, cutting into a piece written in part.
    auto done = static_cast<std::size_t>(n);
    while (first < left.size() && done >= left[first].iov_len) done -= left[first++].iov_len;
    if (done > 0) {
      left[first].iov_base = static_cast<std::uint8_t*>(left[first].iov_base) + done;
      left[first].iov_len -= done;
    }
  }
  return 0;
}

int start_writeback(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : errno; }

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<void, std::string> remove_tree(const fs::path& path) {
  std::error_code ec;
  // remove_all does not follow symbolic links: a link is removed, not its target.
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return err(path.string() + ": " + ec.message());
  return {};
}

Result<void, std::string> ensure_private_dir(const fs::path& dir) {
  if (dir.empty()) return err(std::string("empty path"));
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(dir, ec))) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (!fs::exists(dir.parent_path(), ec)) {
      auto r = ensure_private_dir(dir.parent_path());
      if (!r) return r;
    }
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error_text(errno));
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return err(dir.string() + ": not a directory");
  ::chmod(dir.c_str(), 0700);
  return {};
}

Result<void, std::string> fsync_dir(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return err(os_error_text(errno));
  if (::fsync(fd.get()) != 0) return err(os_error_text(errno));
  return {};
}

Result<void, std::string> write_file_atomic(const fs::path& path, ByteView data) {
  fs::path tmp = path;
  tmp += ".tmp";
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return err(os_error_text(errno));
  ::fchmod(fd.get(), 0600);
  if (int e = write_all(fd.get(), data); e != 0) {
    ::unlink(tmp.c_str());
    return err(os_error_text(e));
  }
  if (::fsync(fd.get()) != 0) {
    auto e = os_error_text(errno);
    ::unlink(tmp.c_str());
    return err(e);
  }
  fd.reset();
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    auto e = os_error_text(errno);
    ::unlink(tmp.c_str());
    return err(e);
  }
  (void)fsync_dir(path.parent_path().empty() ? fs::path(".") : path.parent_path());
  return {};
}

}  // namespace corvinhall

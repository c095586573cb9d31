/*
 * File-system helpers that answer either a Result carrying error text or an errno-style int.
 * write_file_atomic chains the descriptor calls from file_io (open, write_all, sync_file) with
 * rename_path and fsync_dir. It writes to path plus ".tmp", flushes it, renames it over the target
 * and then flushes the parent directory, and it removes the temporary file after any failure that
 * follows its creation. ensure_private_dir first recurses up through missing parents, so levels
 * are made from the top down.
 */
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace corvinhall {

namespace fs = std::filesystem;

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before the epoch gives a negative count, which is clamped to 0 because the answer
  // is unsigned.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

Result<void, std::string> remove_tree(const fs::path& path) {
  std::error_code ec;
  // remove_all does not follow symbolic links: a link is removed, not its target.
  fs::remove_all(path, ec);
  // A missing path is not an error, so removing a tree that is already gone succeeds.
  if (ec && ec != std::errc::no_such_file_or_directory) return err(path.string() + ": " + ec.message());
  return {};
}

Result<void, std::string> ensure_private_dir(const fs::path& dir) {
  if (dir.empty()) return err(std::string("empty path"));
  std::error_code ec;
  // symlink_status means a link to a directory does not count as one; such a path reaches mkdir,
  // gets EEXIST, and then fails the check below as "not a directory".
  if (fs::is_directory(fs::symlink_status(dir, ec))) return {};
  // The test parent_path() != dir stops the recursion at the root, which is its own parent. For
  // "a/b/c" with none of them present, a is created first, then a/b, then a/b/c.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (!fs::exists(dir.parent_path(), ec)) {
      auto r = ensure_private_dir(dir.parent_path());
      if (!r) return r;
    }
  }
  // EEXIST is tolerated so that a directory made meanwhile by another creator still reaches the
  // check below. The chmod after that check sets 0700 because mkdir's mode is masked by the umask,
  // and it also resets an existing directory.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error_text(errno));
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return err(dir.string() + ": not a directory");
  ::chmod(dir.c_str(), 0700);
  return {};
}

Result<void, std::string> fsync_dir(const fs::path& dir) {
  UniqueFd fd = open_file(dir, O_RDONLY | O_DIRECTORY);
  if (!fd.valid()) return err(os_error_text(errno));
  if (int e = sync_file(fd.get()); e != 0) return err(os_error_text(e));
  return {};
}

Result<void, std::string> write_file_atomic(const fs::path& path, ByteView data) {
  fs::path tmp = path;
  tmp += ".tmp";
  // O_NOFOLLOW refuses a link planted at the temporary name, and O_TRUNC drops anything left by an
  // earlier failed attempt. The mode 0600 applies only when the file is created, so fchmod follows
  // to set it on a reused file.
  UniqueFd fd = open_file(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (!fd.valid()) return err(os_error_text(errno));
  (void)set_file_mode(fd.get(), 0600);
  if (int e = write_all(fd.get(), data); e != 0) {
    (void)remove_file(tmp);
    return err(os_error_text(e));
  }
  if (int e = sync_file(fd.get()); e != 0) {
    (void)remove_file(tmp);
    return err(os_error_text(e));
  }
  // The descriptor is closed before the rename. Afterwards the parent directory, or "." for a bare
  // name, is flushed so the rename lasts; a failure of that flush is ignored because the new file
  // is already in place.
  fd.reset();
  if (int e = rename_path(tmp, path); e != 0) {
    (void)remove_file(tmp);
    return err(os_error_text(e));
  }
  (void)fsync_dir(path.parent_path().empty() ? fs::path(".") : path.parent_path());
  return {};
}

namespace {

int outcome(int status) { return status == 0 ? 0 : errno; }

}  // namespace

int remove_file(const fs::path& path) { return outcome(::unlink(path.c_str())); }
int remove_in(int dir, const char* name, int flags) { return outcome(::unlinkat(dir, name, flags)); }
int rename_path(const fs::path& from, const fs::path& to) { return outcome(::rename(from.c_str(), to.c_str())); }
int path_status(const fs::path& path, struct stat& out) { return outcome(::stat(path.c_str(), &out)); }
int link_status(const fs::path& path, struct stat& out) { return outcome(::lstat(path.c_str(), &out)); }
int link_status_in(int dir, const char* name, struct stat& out) {
  return outcome(::fstatat(dir, name, &out, AT_SYMLINK_NOFOLLOW));
}

std::optional<fs::path> make_private_temp_dir(const fs::path& pattern) {
  std::string folder = pattern.string();
  // mkdtemp rewrites the trailing XXXXXX inside folder's own buffer, so folder holds the created
  // name when it succeeds.
  if (::mkdtemp(folder.data()) == nullptr) return std::nullopt;
  return fs::path(folder);
}

std::optional<std::string> real_path(const std::string& path) {
  // With a null buffer, realpath allocates the result with malloc, so it is copied and then
  // released with std::free.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

std::optional<std::string> descriptor_path(int fd) {
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  std::vector<char> buf(PATH_MAX + 1);
  ssize_t n = ::readlink(proc.c_str(), buf.data(), buf.size());
  // A count equal to the buffer size may mean the target was cut short, so it is refused; a target
  // of PATH_MAX bytes still fits.
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace corvinhall

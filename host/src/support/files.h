#pragma once
// File-system helpers shared by the host's modules. Paths are POSIX paths.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "support/encoding.h"
#include "support/result.h"

namespace corvinhall {

// Milliseconds since the Unix epoch; a clock set before the epoch gives 0.
std::uint64_t now_ms();

// Removes a file or a directory tree without following links out of it (a
// link is removed as a link). A path that does not exist counts as removed.
Result<void, std::string> remove_tree(const std::filesystem::path& path);

// Creates `dir` (and missing parents) with mode 0700 whatever the umask.
Result<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Flushes a directory so a rename or create inside it survives a power cut.
Result<void, std::string> fsync_dir(const std::filesystem::path& dir);

// Writes `data` to a temporary file beside `path` (mode 0600), flushes it and
// renames it over `path`: a crash leaves either the old or the new file whole.
Result<void, std::string> write_file_atomic(const std::filesystem::path& path, ByteView data);

// Writes all of `data`, retrying short writes and interruptions. Answers 0,
// or the errno of the failure (EIO when the file takes no more bytes).
int write_all(int fd, ByteView data);

// Writes all of `pieces` in order, as few calls as the system allows; the
// same answers as write_all.
int write_all_vectored(int fd, std::span<const ByteView> pieces);

// Starts writing the file's dirty pages back without waiting, so a later
// flush has little left; errno-style 0 or the error.
int start_writeback(int fd);

// A file descriptor closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// An error text of the form "<what>: <strerror(errno)>".
std::string errno_text(const std::string& what);
// The system's message for an error number as the page is shown it: "<message> (os error N)".
std::string os_error_text(int error_number);

}  // namespace corvinhall

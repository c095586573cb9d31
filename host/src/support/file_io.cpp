/*
 * Thin wrappers over POSIX descriptor calls that turn a call's status into an errno-style answer
 * and loop where the call can be interrupted or cut short. open_file passes the current directory
 * to open_in, and read_up_to is built on read_some. write_all loops until every byte is written,
 * while write_all_vectored hands writev to put_all_vectored as the call that does the writing. The
 * flush, mode and status calls are single calls passed through outcome.
 */
#include "support/file_io.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include "support/vectored.h"

namespace corvinhall {
namespace {

// The errno of a call that answered `status`, 0 when it succeeded.
int outcome(int status) { return status == 0 ? 0 : errno; }

}  // namespace

UniqueFd open_file(const std::filesystem::path& path, int flags, mode_t mode) {
  return open_in(AT_FDCWD, path.c_str(), flags, mode);
}

UniqueFd open_in(int dir, const char* name, int flags, mode_t mode) {
  for (;;) {
    // O_CLOEXEC is always ORed in, whatever the caller passes, so no descriptor opened here is
    // inherited by a program started with exec.
    int fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
    if (fd < 0 && errno == EINTR) continue;
    return UniqueFd(fd);
  }
}

UniqueFd duplicate_fd(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

ssize_t read_some(int fd, void* into, std::size_t count) {
  for (;;) {
    ssize_t n = ::read(fd, into, count);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// A short answer means the end of the file: with count 100, reads of 60 and then 0 answer 60. A
// failure part-way answers only the errno, and the count already read is lost.
Result<std::size_t, int> read_up_to(int fd, std::uint8_t* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = read_some(fd, into + done, count - done);
    if (n < 0) return err(errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<std::size_t, int> read_up_to_at(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    // The offset advances with done, so a retry continues where the last read stopped: offset 4096
    // after 1000 bytes reads at 5096. pread never moves the descriptor's position.
    ssize_t n = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

ssize_t copy_some(int in, int out, std::size_t count) {
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, count, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int write_all(int fd, ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // A write of 0 bytes for a nonzero request would make no progress, so it ends the loop as EIO
    // instead of spinning.
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int write_all_vectored(int fd, std::span<const ByteView> pieces) {
  return put_all_vectored(pieces, EIO, [fd](const iovec* iov, int count) { return ::writev(fd, iov, count); });
}

// An offset of 0 and a length of 0 cover the file from its start to its end; the WRITE flag only
// starts the writeback and does not wait for it.
int start_writeback(int fd) { return outcome(::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE)); }

int sync_file(int fd) { return outcome(::fsync(fd)); }
int sync_file_data(int fd) { return outcome(::fdatasync(fd)); }
int set_file_mode(int fd, mode_t mode) { return outcome(::fchmod(fd, mode)); }

int truncate_file(int fd, std::uint64_t size) {
  for (;;) {
    // Only ftruncate, of the calls passed through outcome, is retried on EINTR.
    int r = ::ftruncate(fd, static_cast<off_t>(size));
    if (r != 0 && errno == EINTR) continue;
    return outcome(r);
  }
}

int file_status(int fd, struct stat& out) { return outcome(::fstat(fd, &out)); }

}  // namespace corvinhall

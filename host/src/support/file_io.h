#pragma once
// Opening, reading, writing and flushing files through descriptors. Every
// call here retries an interrupted system call; a failure answers the errno
// (and leaves errno set), so callers report it as before.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>

#include "support/encoding.h"
#include "support/result.h"
#include "support/unique_fd.h"

namespace corvinhall {

// The file opened with `flags` (close-on-exec is always added); not valid,
// with errno set, when it cannot be.
UniqueFd open_file(const std::filesystem::path& path, int flags, mode_t mode = 0);
// The same for `name` inside the open directory `dir`.
UniqueFd open_in(int dir, const char* name, int flags, mode_t mode = 0);
// A second descriptor on the same open file, closed on exec.
UniqueFd duplicate_fd(int fd);

// One read of up to `count` bytes: the count read, 0 at the end, -1 with errno.
ssize_t read_some(int fd, void* into, std::size_t count);
// Reads until `count` bytes or the end of the file: the count read, or the errno.
Result<std::size_t, int> read_up_to(int fd, std::uint8_t* into, std::size_t count);
// The same from `offset`, leaving the file's position alone.
Result<std::size_t, int> read_up_to_at(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset);

// One copy of up to `count` bytes from `in` to `out` inside the kernel, at
// both files' positions: the count copied, 0 at the end, -1 with errno.
ssize_t copy_some(int in, int out, std::size_t count);

// Writes all of `data`, retrying short writes and interruptions. Answers 0,
// or the errno of the failure (EIO when the file takes no more bytes).
int write_all(int fd, ByteView data);
// Writes all of `pieces` in order, as few calls as the system allows; the
// same answers as write_all.
int write_all_vectored(int fd, std::span<const ByteView> pieces);
// Starts writing the file's dirty pages back without waiting, so a later
// flush has little left; errno-style 0 or the error.
int start_writeback(int fd);

// The file's data and metadata on disk; 0 or the errno.
int sync_file(int fd);
// The file's data (and the size) on disk; 0 or the errno.
int sync_file_data(int fd);
// 0 or the errno.
int set_file_mode(int fd, mode_t mode);
int truncate_file(int fd, std::uint64_t size);
int file_status(int fd, struct stat& out);

}  // namespace corvinhall

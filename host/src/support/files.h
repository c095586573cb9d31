#pragma once
// File-system helpers shared by the host's modules. Paths are POSIX paths.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/encoding.h"
#include "support/file_io.h"
#include "support/result.h"
#include "support/unique_fd.h"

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

// Path operations; each answers 0 or the errno of the failure (errno is left set too).
int remove_file(const std::filesystem::path& path);
// unlinkat: `flags` is 0 for a file, AT_REMOVEDIR for an empty directory.
int remove_in(int dir, const char* name, int flags);
int rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
// stat, following a final link.
int path_status(const std::filesystem::path& path, struct stat& out);
// lstat: a final link is described, not followed.
int link_status(const std::filesystem::path& path, struct stat& out);
// fstatat with AT_SYMLINK_NOFOLLOW, for `name` inside the open directory `dir`.
int link_status_in(int dir, const char* name, struct stat& out);
// Creates a new folder with mode 0700 from `pattern`, which ends in "XXXXXX";
// answers its path, or nothing (errno set).
std::optional<std::filesystem::path> make_private_temp_dir(const std::filesystem::path& pattern);

// The path with every link resolved, or nothing (errno set).
std::optional<std::string> real_path(const std::string& path);
// Where an open descriptor really is, links resolved; nothing (errno set) when unknown.
std::optional<std::string> descriptor_path(int fd);

// An error text of the form "<what>: <strerror(errno)>".
std::string errno_text(const std::string& what);
// The system's message for an error number as the page is shown it: "<message> (os error N)".
std::string os_error_text(int error_number);

}  // namespace corvinhall

/*
 * Keeps the import staging folder: it checks staged file names, writes files under the staging
 * area's mutex and lock counter, hashes them, maps them for reading and clears the folder on locks
 * and import starts. Every write goes through StagedWriter, whose open and finish compare the lock
 * count captured at admission with the current one, so a lock between them refuses the write or
 * removes its file. StagedText records size, device, inode and modification time at open so
 * check_unchanged can notice any later change. The three registered commands resolve the data
 * folder first, then run these helpers on its staging folder.
 */
#include "vault/import_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "core/dispatcher.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/utf8_check.h"
#include "vault/data_dir.h"

namespace corvinhall::vault {
namespace {

namespace fs = std::filesystem;

// Read buffer for stage_hash: one 1 MiB allocation per call, reused for every read.
constexpr std::size_t kHashBuffer = 1024 * 1024;
// A larger buffered write lets the kernel cache the file in large folios, whose
// allocation measured up to forty times slower on a busy machine.
constexpr std::size_t kWriteSlice = 256 * 1024;
constexpr const char* kStagedChanged = "A staged file changed while it was being stored. Import the backup again.";

// Compared by byte range, so only ASCII letters, digits and '-' pass; '.', '/' and '\\' can never
// appear in a stem.
bool stem_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Visible ASCII and tab: the only bytes a name header may carry.
bool header_bytes_ok(std::string_view v) {
  // Bytes 0x20 to 0x7e pass; tab is the one control byte allowed, and every byte above 0x7e, such
  // as part of a UTF-8 character, fails.
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// Opens an existing staged file for reading: never through a link, never a
// FIFO or device (a non-blocking open, then the kind checked on the descriptor).
Result<UniqueFd, int> open_staged_for_read(const fs::path& path) {
  UniqueFd fd = open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd.valid()) return err(errno);
  struct stat st {};
  if (file_status(fd.get(), st) != 0) return err(errno);
  // EINVAL stands for every non-regular kind; stage_hash turns any error here into an empty
  // answer, StagedText::open into an Io error.
  if (!S_ISREG(st.st_mode)) return err(EINVAL);
  return fd;
}

}  // namespace

fs::path staging_dir(const fs::path& data_dir) { return data_dir / std::string(kStagingFolder); }

bool is_staging_name(std::string_view name) {
  // 5 to 84 is one to eighty stem characters plus the four of ".enc": "a.enc" (5) passes, ".enc"
  // (4) fails, and "a.b.enc" fails at the stem check.
  if (name.size() < 5 || name.size() > 84) return false;
  if (name.substr(name.size() - 4) != ".enc") return false;
  for (char c : name.substr(0, name.size() - 4))
    if (!stem_char(c)) return false;
  return true;
}

Result<fs::path, DesktopError> staging_path(const fs::path& folder, std::string_view name) {
  if (!is_staging_name(name)) return err(DesktopError::import(import_text::kNotStagedFile));
  return folder / std::string(name);
}

// Uses the lock count the call carried when it was admitted, not the current one, so a lock while
// the call waits or runs shows up as a mismatch later.
StagingTicket staging_ticket(App& app, const CommandCall& call) {
  return StagingTicket{app.states.staging, call.locks_when_admitted};
}

Result<StagedWriter, DesktopError> StagedWriter::open(StagingTicket ticket, const fs::path& folder,
                                                      std::string_view name, bool append) {
  auto path = staging_path(folder, name);
  if (!path) return err(std::move(path.error()));
  StagedWriter writer(ticket, std::move(*path));
  // Held for the whole open: clear_staging_for_lock takes the same mutex, so a lock either comes
  // first and is seen by the check below, or comes after the file exists and removes it with the
  // folder.
  std::lock_guard<std::mutex> order(ticket.area.mu);
  // closed stays set after a lock until open_staging_for_page or open_staging_for_import clears
  // it, so even calls admitted after the lock are refused until then.
  if (ticket.area.closed || ticket.area.locks.load() != ticket.locks_when_admitted)
    return err(DesktopError::import(import_text::kLockedMeanwhile));
  if (auto made = ensure_private_dir(folder); !made) return err(DesktopError::io(made.error()));
  // No O_TRUNC: an existing file with bytes is replaced below instead, after its kind is known.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
  UniqueFd fd = open_file(writer.path_, flags, 0600);
  if (!fd.valid()) return err(DesktopError::from_errno(errno));
  struct stat st {};
  if (file_status(fd.get(), st) != 0) return err(DesktopError::from_errno(errno));
  if (!S_ISREG(st.st_mode)) return err(DesktopError::from_errno(EINVAL));
  // Emptying happens only after the kind check, so nothing but a staged file
  // is ever replaced. A file with bytes is replaced by a new one rather than
  // cut in place: a bind may hold the old one mapped.
  if (!append && st.st_size > 0) {
    if (remove_file(writer.path_) != 0) return err(DesktopError::from_errno(errno));
    // O_EXCL makes the reopen fail if anything, a link included, took the name after the removal,
    // instead of opening it.
    fd = open_file(writer.path_, flags | O_EXCL, 0600);
    if (!fd.valid()) return err(DesktopError::from_errno(errno));
    if (file_status(fd.get(), st) != 0) return err(DesktopError::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return err(DesktopError::from_errno(EINVAL));
  }
  (void)set_file_mode(fd.get(), 0600);
  writer.fd_ = std::move(fd);
  return writer;
}

Result<void, DesktopError> StagedWriter::write(ByteView data) {
  // Writes in kWriteSlice steps: 600 KiB goes as 256, 256 and 88 KiB. An empty body writes nothing
  // but leaves the opened, possibly new, file.
  for (std::size_t at = 0; at < data.size(); at += kWriteSlice) {
    ByteView slice = data.subspan(at, std::min(kWriteSlice, data.size() - at));
    if (int e = write_all(fd_.get(), slice); e != 0) return err(DesktopError::from_errno(e));
  }
  return {};
}

Result<void, DesktopError> StagedWriter::finish() {
  std::lock_guard<std::mutex> order(ticket_.area.mu);
  // An unchanged count means no lock ran since admission, so the file stands.
  if (ticket_.area.locks.load() == ticket_.locks_when_admitted) return {};
  // The lock's wipe took the file with the folder unless it failed; a file of
  // the same name made since is another call's and stays.
  struct stat ours {};
  struct stat named {};
  // The name is removed only while it still leads to the descriptor's own file, matched by device
  // and inode; link_status does not follow a link, so a link now under the name is left.
  if (file_status(fd_.get(), ours) == 0 && link_status(path_, named) == 0 && named.st_dev == ours.st_dev &&
      named.st_ino == ours.st_ino)
    (void)remove_file(path_);
  return err(DesktopError::import(import_text::kLockedMeanwhile));
}

Result<void, DesktopError> stage_write(StagingTicket ticket, const fs::path& folder, std::string_view name,
                                       ByteView data, bool append) {
  auto writer = StagedWriter::open(ticket, folder, name, append);
  if (!writer) return err(std::move(writer.error()));
  // A failed write skips finish, so the partly written file stays until the folder is next
  // cleared.
  if (auto written = writer->write(data); !written) return written;
  return writer->finish();
}

Result<void, DesktopError> stage_delete(const fs::path& folder, std::string_view name) {
  auto path = staging_path(folder, name);
  if (!path) return err(std::move(path.error()));
  // ENOENT and ENOTDIR count as already removed; errno is read straight after remove_file, before
  // any other call.
  if (remove_file(*path) != 0 && errno != ENOENT && errno != ENOTDIR) return err(DesktopError::from_errno(errno));
  return {};
}

Result<std::optional<std::string>, DesktopError> stage_hash(const fs::path& folder, std::string_view name) {
  auto path = staging_path(folder, name);
  if (!path) return err(std::move(path.error()));
  auto fd = open_staged_for_read(*path);
  // A missing, linked or non-regular file is an empty answer, not an error.
  if (!fd) return std::optional<std::string>();
  Sha256Stream hash;
  Bytes buffer(kHashBuffer);
  for (;;) {
    // A count of 0 is end of file; a negative count takes its error from errno.
    ssize_t n = read_some(fd->get(), buffer.data(), buffer.size());
    if (n < 0) return err(DesktopError::from_errno(errno));
    if (n == 0) break;
    hash.update(ByteView(buffer.data(), static_cast<std::size_t>(n)));
  }
  auto digest = hash.finish();
  // The SHA-256 digest comes back as 64 lower-case hex characters.
  return std::optional<std::string>(hex_lower(digest));
}

Result<StagedText, DesktopError> StagedText::open(const fs::path& path) {
  auto fd = open_staged_for_read(path);
  if (!fd) return err(DesktopError::from_errno(fd.error()));
  struct stat st {};
  if (file_status(fd->get(), st) != 0) return err(DesktopError::from_errno(errno));
  StagedText staged;
  staged.path_ = path;
  staged.fd_ = std::move(*fd);
  // The size comes from fstat on the same descriptor that is mapped, so map and recorded size
  // agree.
  staged.size_ = static_cast<std::size_t>(st.st_size);
  staged.dev_ = st.st_dev;
  staged.ino_ = st.st_ino;
  staged.mtime_ = st.st_mtim;
  auto map = MappedFile::map_for_reading(staged.fd_.get(), staged.size_);
  if (!map) return err(DesktopError::from_errno(map.error()));
  staged.map_ = std::move(*map);
  // Only this program writes the staging folder, and it never shortens a
  // file in place (see stage_write), so the mapping stays whole while bound.
  if (!utf8_valid(staged.text())) return err(DesktopError::import(import_text::kStagedNotText));
  // Checked after the UTF-8 scan, so a change during the scan is caught before the text is used.
  if (auto same = staged.check_unchanged(); !same) return err(std::move(same.error()));
  return staged;
}

Result<void, DesktopError> StagedText::check_unchanged() const {
  struct stat now {};
  struct stat named {};
  // Any failing stat also counts as changed; size and modification time come from the descriptor,
  // device and inode from the name without following a link.
  bool same = file_status(fd_.get(), now) == 0 && link_status(path_, named) == 0 &&
              static_cast<std::size_t>(now.st_size) == size_ && now.st_mtim.tv_sec == mtime_.tv_sec &&
              now.st_mtim.tv_nsec == mtime_.tv_nsec && named.st_dev == dev_ && named.st_ino == ino_;
  if (!same) return err(DesktopError::io(kStagedChanged));
  return {};
}

Result<void, DesktopError> remove_staging_dir(const fs::path& folder) {
  // remove_all removes a link as a link, never what it names. A path through
  // a plain file names no folder either, so it counts as removed.
  std::error_code ec;
  // The error_code overload reports failures in ec instead of throwing.
  fs::remove_all(folder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    return err(DesktopError::from_errno(ec.value()));
  return {};
}

void clear_staging_for_lock(App& app) {
  auto dir = local_data_dir(app);
  // The data folder is resolved before the mutex; if it fails, the count and closed flag still
  // change and only the removal is skipped.
  std::lock_guard<std::mutex> order(app.states.staging.mu);
  // Incrementing makes every ticket admitted before this lock mismatch at its next check.
  app.states.staging.locks.fetch_add(1);
  app.states.staging.closed = true;
  if (dir) (void)remove_staging_dir(staging_dir(*dir));
}

void open_staging_for_page(StagingTicket ticket) {
  std::lock_guard<std::mutex> order(ticket.area.mu);
  // Reopens only when no lock came since admission; otherwise the area stays closed.
  if (ticket.area.locks.load() == ticket.locks_when_admitted) ticket.area.closed = false;
}

Result<void, DesktopError> open_staging_for_import(StagingTicket ticket, const fs::path& folder) {
  std::lock_guard<std::mutex> order(ticket.area.mu);
  if (ticket.area.locks.load() != ticket.locks_when_admitted)
    return err(DesktopError::import(import_text::kLockedMeanwhile));
  // Cleared before reopening so files of an earlier session never reach the new one; a failure
  // returns early and leaves the area closed.
  if (auto cleared = remove_staging_dir(folder); !cleared) return cleared;
  ticket.area.closed = false;
  return {};
}

namespace {

// Runs `body` on the staging folder of the data folder.
template <class Body>
auto in_staging_dir(App& app, Body&& body) -> std::invoke_result_t<Body, const fs::path&> {
  auto dir = local_data_dir(app);
  // A data folder that cannot be resolved answers its error without running body.
  if (!dir) return err(std::move(dir.error()));
  return body(staging_dir(*dir));
}

}  // namespace

void register_staging_commands(CommandRegistry& registry) {
  registry.set("import_stage_write", [](App& app, const CommandCall& call) {
    Args args(call);
    auto name = args.header("qz-name");
    // The header is checked here only for missing or non-printable bytes; its name pattern is
    // checked by staging_path in stage_write.
    if (!name || !header_bytes_ok(*name))
      return Reply::error(error_json(DesktopError::import(import_text::kNoFileName)));
    auto append_header = args.header("qz-append");
    // Appends only when the header is exactly "1"; any other value, "true" included, writes a
    // fresh file.
    bool append = append_header && header_bytes_ok(*append_header) && *append_header == "1";
    auto body = args.raw_body();
    if (!body) return Reply::error(error_json(DesktopError::import(import_text::kExpectedRawBytes)));
    return to_reply(in_staging_dir(app, [&](const fs::path& folder) {
      return stage_write(staging_ticket(app, call), folder, *name, *body, append);
    }));
  });
  registry.set("import_stage_delete", [](App& app, const CommandCall& call) {
    Args args(call);
    // The name's pattern is checked later by staging_path, which answers kNotStagedFile.
    auto name = args.text("name");
    if (!name) return to_reply(std::move(name));
    return to_reply(in_staging_dir(app, [&](const fs::path& folder) { return stage_delete(folder, *name); }));
  });
  registry.set("import_stage_hash", [](App& app, const CommandCall& call) {
    Args args(call);
    auto name = args.text("name");
    if (!name) return to_reply(std::move(name));
    return to_reply(in_staging_dir(app, [&](const fs::path& folder) { return stage_hash(folder, *name); }));
  });
}

}  // namespace corvinhall::vault

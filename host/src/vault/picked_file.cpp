/*
 * Holds at most one picked backup file in shared, locked state and serves it to the page through
 * named commands. pick_backup_path checks the name and file type, then stores the path with the
 * size and nanosecond mtime it found. read_picked, forget_picked and delete_picked all take the
 * same lock, so a pick cannot change while a read or a delete runs. Before any read or delete, the
 * file's identity is checked again: it must still be a regular file with the recorded size and
 * mtime.
 */
#include "vault/picked_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/dispatcher.h"
#include "support/files.h"
#include "support/text.h"

namespace corvinhall::vault {
namespace {

namespace fs = std::filesystem;

// Seconds and nanoseconds folded into one count, so two stamps compare as one integer: tv_sec 2
// and tv_nsec 5 give 2000000005.
std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Identity is only file type, size and nanosecond mtime. The path's contents are not compared, so
// a file rewritten with the same size and mtime still passes.
bool same_identity(const PickedFileRecord& r, const struct stat& st) {
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == r.size && mtime_ns(st) == r.mtime_ns;
}

// Opens the recorded file without blocking (a FIFO swapped in must not hang
// the reader while it holds the lock) and checks its identity on the
// descriptor itself, so the file checked is the file read. A file that is
// still the picked one but cannot be opened is an Io error, not a change.
Result<UniqueFd, DesktopError> open_checked(const PickedFileRecord& r) {
  UniqueFd fd = open_file(r.path, O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) {
    // Saved at once, because path_status below may overwrite errno before the open failure is
    // reported.
    int open_error = errno;
    struct stat st {};
    // A missing file, or one whose type, size or mtime differ, counts as a changed pick rather
    // than an Io error.
    if (path_status(r.path, st) != 0 || !same_identity(r, st)) return err(DesktopError::import(import_text::kChanged));
    return err(DesktopError::from_errno(open_error));
  }
  struct stat st {};
  // The status comes from the open descriptor rather than the path, so a swap between open and
  // check cannot go unseen.
  if (file_status(fd.get(), st) != 0 || !same_identity(r, st)) return err(DesktopError::import(import_text::kChanged));
  return fd;
}

}  // namespace

Json PickedFileInfo::to_json() const {
  Json j = Json::object();
  j["name"] = name;
  j["folder"] = folder;
  j["size"] = size;
  return j;
}

// Only the last dot counts, and a dot at index 0 is refused: ".corvinhall" alone has no stem and
// fails. "a.tar.CorvinHall" gives ext "CorvinHall", 10 bytes, which lowercases to a match.
bool has_backup_extension(const fs::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  return ext.size() == 10 && ascii_lower(ext) == "corvinhall";
}

// The extension is tested before the file is touched, so a wrongly named path reports WrongFile
// even when it does not exist.
Result<PickedFileInfo, DesktopError> pick_backup_path(PickedFile& state, const fs::path& path) {
  if (!has_backup_extension(path)) return err(DesktopError::import(import_text::kWrongFile));
  struct stat st {};
  if (path_status(path, st) != 0) return err(DesktopError::from_errno(errno));
  // Only a regular file: a directory is refused, and so is a FIFO or device,
  // whose reads could block forever.
  if (!S_ISREG(st.st_mode)) return err(DesktopError::import(import_text::kWrongFile));

  PickedFileRecord record;
  record.path = path;
  // Both names pass through utf8_lossy, so undecodable bytes still give valid JSON strings. The
  // raw path is kept separately for opening.
  record.name = utf8_lossy(path.filename().string());
  // Only the last component of the parent is kept: "/x/y/a.corvinhall" gives folder "y".
  record.folder = utf8_lossy(path.parent_path().filename().string());
  record.size = static_cast<std::uint64_t>(st.st_size);
  record.mtime_ns = mtime_ns(st);
  PickedFileInfo info{record.name, record.folder, record.size};

  // The lock is taken only after every check has passed, so a refused path never disturbs the
  // stored pick.
  auto lock = state.lock();
  if (lock.poisoned()) return err(DesktopError::import(import_text::kChanged));
  *lock = std::move(record);
  return info;
}

std::optional<PickedFileInfo> picked_info(PickedFile& state) {
  auto lock = state.lock();
  // A poisoned lock looks the same as no pick at all: both give nullopt.
  if (lock.poisoned() || !lock->has_value()) return std::nullopt;
  const auto& r = **lock;
  return PickedFileInfo{r.name, r.folder, r.size};
}

Result<Bytes, DesktopError> read_picked(PickedFile& state, std::uint64_t offset, std::uint32_t length) {
  // The lock is held through the open and the read, so forget or delete cannot clear the record
  // while bytes are being copied.
  auto lock = state.lock();
  if (lock.poisoned()) return err(DesktopError::import(import_text::kChanged));
  if (!lock->has_value()) return err(DesktopError::import(import_text::kChooseFirst));
  const auto& r = **lock;
  auto fd = open_checked(r);
  if (!fd) return err(std::move(fd.error()));
  // The count is bounded by the recorded size rather than the live file. With size 10, offset 7
  // and length 100, count is 3. Any offset past 10 gives 0 and an empty buffer.
  std::uint64_t available = offset <= r.size ? r.size - offset : 0;
  std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>({length, kMaxReadBytes, available}));
  Bytes out(count);
  auto got = read_up_to_at(fd->get(), out.data(), count, offset);
  if (!got) return err(DesktopError::from_errno(got.error()));
  // A read that returns fewer bytes than the recorded size allowed is an error, not a short
  // answer.
  if (*got < count) return err(DesktopError::io("failed to fill whole buffer"));
  return out;
}

void forget_picked(PickedFile& state) {
  auto lock = state.lock();
  // With a poisoned lock the record is left as it was.
  if (!lock.poisoned()) lock->reset();
}

Result<void, DesktopError> delete_picked(PickedFile& state) {
  auto lock = state.lock();
  if (lock.poisoned()) return err(DesktopError::import(import_text::kChanged));
  if (!lock->has_value()) return err(DesktopError::import(import_text::kNothingToDelete));
  // The record is taken out and the slot cleared first, so it is restored only when the identity
  // check fails. A failed remove_file leaves nothing picked.
  PickedFileRecord record = std::move(**lock);
  lock->reset();
  struct stat st {};
  if (path_status(record.path, st) != 0 || !same_identity(record, st)) {
    *lock = std::move(record);
    return err(DesktopError::import(import_text::kChanged));
  }
  if (remove_file(record.path) != 0) return err(DesktopError::from_errno(errno));
  return {};
}

namespace {

// null when nothing is picked, otherwise the {"name","folder","size"} object.
Json info_or_null(const std::optional<PickedFileInfo>& info) { return info ? Json(info->to_json()) : Json(nullptr); }

// The picked file's description, or nothing when the dialog was cancelled.
Result<std::optional<Json>, DesktopError> pick_backup(App& app) {
  auto chosen = app.platform.dialogs.pick_backup_file();
  // An empty result from the dialog is success with no value, not an error.
  if (!chosen) return std::optional<Json>();
  auto picked = pick_backup_path(app.states.picked_file, *chosen);
  if (!picked) return err(std::move(picked.error()));
  return std::optional<Json>(picked->to_json());
}

}  // namespace

void register_picked_file_commands(CommandRegistry& registry) {
  registry.set("import_pick", [](App& app, const CommandCall& call) {
    Args args(call);
    // The call must carry a window argument. Without one, its error becomes the reply and no
    // dialog opens.
    if (auto w = args.window(); !w) return to_reply(std::move(w));
    return to_reply(pick_backup(app));
  });
  registry.set("import_picked", [](App& app, const CommandCall&) {
    return Reply::json(info_or_null(picked_info(app.states.picked_file)));
  });
  registry.set("import_read", [](App& app, const CommandCall& call) {
    Args args(call);
    // Both arguments are parsed before any read; a missing or out-of-range one becomes the reply
    // by itself.
    auto offset = args.u64("offset");
    if (!offset) return to_reply(std::move(offset));
    auto length = args.u32("length");
    if (!length) return to_reply(std::move(length));
    auto bytes = read_picked(app.states.picked_file, *offset, *length);
    // Read failures go through error_json, while a success sends the raw bytes as the body rather
    // than JSON.
    if (!bytes) return Reply::error(error_json(bytes.error()));
    return Reply::bytes(std::move(*bytes));
  });
  registry.set("import_forget", [](App& app, const CommandCall&) {
    // Always answers null, even when nothing was picked or the lock was poisoned.
    forget_picked(app.states.picked_file);
    return Reply::json(nullptr);
  });
  registry.set("import_delete_picked",
               [](App& app, const CommandCall&) { return to_reply(delete_picked(app.states.picked_file)); });
}

}  // namespace corvinhall::vault

#include "phone/sync_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "core/app.h"
#include "core/command.h"
#include "core/dispatcher.h"
#include "support/digest.h"
#include "support/dir_listing.h"
#include "support/encoding.h"
#include "support/files.h"
#include "support/text.h"
#include "vault/data_dir.h"
#include "vault/import_staging.h"

namespace corvinhall::phone {
namespace {

namespace fs = std::filesystem;

std::string os_error(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The plain names of the page's relative path, or BadPath.
Result<std::vector<std::string>, SyncFolderError> relative_names(std::string_view relative) {
  if (relative.find('\0') != std::string_view::npos) return err(SyncFolderError::bad_path());
  // A root, or a network or device prefix ("//server", "\\?\").
  if (!relative.empty() && is_separator(relative.front())) return err(SyncFolderError::bad_path());
  // A drive prefix ("C:", "c:name").
  if (relative.size() >= 2 && relative[1] == ':' &&
      ((relative[0] >= 'A' && relative[0] <= 'Z') || (relative[0] >= 'a' && relative[0] <= 'z')))
    return err(SyncFolderError::bad_path());
  std::vector<std::string> names;
  bool first = true;
  std::size_t i = 0;
  while (i < relative.size()) {
    std::size_t end = i;
    while (end < relative.size() && !is_separator(relative[end])) ++end;
    std::string_view part = relative.substr(i, end - i);
    i = end + 1;
    if (part.empty()) continue;
    if (part == "..") return err(SyncFolderError::bad_path());
    if (part == ".") {
      if (first) return err(SyncFolderError::bad_path());
    } else {
      names.emplace_back(part);
    }
    first = false;
  }
  return names;
}

std::string join(const std::string& folder, const std::vector<std::string>& names) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '/';
    out += names[i];
  }
  return out;
}

// The descriptor must still lie inside the folder: the path was checked before
// it was opened, and a link swapped in meanwhile must not lead out.
Result<void, SyncFolderError> check_inside(int fd, const std::string& folder) {
  auto where = descriptor_path(fd);
  if (!where) return err(SyncFolderError::failed(os_error(errno)));
  if (!key_starts_with(path_key(*where), path_key(folder))) return err(SyncFolderError::bad_path());
  return {};
}

// An opened source file: regular, inside the folder, with the size seen at open.
struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// Opens for reading without blocking (a FIFO must not hang the open) and checks
// the descriptor itself. Nothing when it is not a regular file.
Result<std::optional<OpenedFile>, SyncFolderError> open_regular(const std::string& path, const std::string& folder,
                                                                int* open_errno) {
  UniqueFd fd = open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd.valid()) {
    *open_errno = errno;
    return std::optional<OpenedFile>();
  }
  struct stat st {};
  if (int e = file_status(fd.get(), st); e != 0) return err(SyncFolderError::failed(os_error(e)));
  if (!S_ISREG(st.st_mode)) return std::optional<OpenedFile>();
  if (auto inside = check_inside(fd.get(), folder); !inside) return err(std::move(inside.error()));
  return std::optional<OpenedFile>(OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)});
}

// Reads up to `count` bytes at the current offset; fewer only at the end of the file.
Result<std::size_t, SyncFolderError> read_piece(int fd, std::uint8_t* into, std::size_t count) {
  auto done = read_up_to(fd, into, count);
  if (!done) return err(SyncFolderError::failed(os_error(done.error())));
  return *done;
}

bool is_placeholder(const std::string& name) {
  static constexpr std::string_view kSuffix = ".icloud";
  return name.size() >= 9 && name.front() == '.' &&
         name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

Json entry_json(std::string name, bool directory, std::uint64_t size, bool downloaded) {
  Json j = Json::object();
  j["name"] = std::move(name);
  j["isDirectory"] = directory;
  j["size"] = size;
  j["downloaded"] = downloaded;
  return j;
}

}  // namespace

namespace {

struct Resolved {
  std::string folder;  // the stored path of the granted folder
  std::string path;    // the joined path inside it
};

Result<Resolved, SyncFolderError> resolve(SyncFolderStore& store, std::string_view token, std::string_view relative) {
  auto folder = store.lookup(token);
  if (!folder) return err(std::move(folder.error()));
  auto names = relative_names(relative);
  if (!names) return err(std::move(names.error()));
  std::string joined = join(*folder, *names);
  // Only an existing target can be resolved; one that does not exist is left
  // to the operation, which reports it in its own way.
  if (auto real = real_path(joined); real && !key_starts_with(path_key(*real), path_key(*folder)))
    return err(SyncFolderError::bad_path());
  return Resolved{std::move(*folder), std::move(joined)};
}

}  // namespace

Json sync_check(SyncFolderStore& store, std::string_view token) {
  const char* status = "no_access";
  if (auto folder = store.lookup(token)) {
    struct stat st {};
    status = path_status(*folder, st) == 0 && S_ISDIR(st.st_mode) ? "ok" : "missing";
  }
  Json j = Json::object();
  j["status"] = status;
  return j;
}

Result<Json, SyncFolderError> sync_list(SyncFolderStore& store, std::string_view token, std::string_view relative) {
  // The empty path is the folder itself, taken as stored, without a containment test.
  std::string folder, dir;
  if (relative.empty()) {
    auto stored = store.lookup(token);
    if (!stored) return err(std::move(stored.error()));
    dir = folder = std::move(*stored);
  } else {
    auto resolved = resolve(store, token, relative);
    if (!resolved) return err(std::move(resolved.error()));
    folder = std::move(resolved->folder);
    dir = std::move(resolved->path);
  }

  Json entries = Json::array();
  UniqueFd fd = open_file(dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (!fd.valid()) return entries;
  if (!relative.empty()) {
    if (auto inside = check_inside(fd.get(), folder); !inside) return err(std::move(inside.error()));
  }
  std::vector<DirEntry> found;
  // A failing step ends the listing with what was collected; it would fail again.
  (void)list_dir(fd.get(), found);
  for (const DirEntry& e : found) {
    std::string name = utf8_lossy(e.name);
    if (is_placeholder(name)) {
      entries.push_back(entry_json(name.substr(1, name.size() - 8), false, 0, false));
      continue;
    }
    // Links are taken as they are, never followed: a link is never a directory here.
    bool directory = e.type == DT_DIR;
    std::uint64_t size = 0;
    if (e.type == DT_REG || e.type == DT_UNKNOWN) {
      struct stat st {};
      if (link_status_in(fd.get(), e.name.c_str(), st) != 0) continue;  // gone meanwhile
      directory = S_ISDIR(st.st_mode);
      if (S_ISREG(st.st_mode)) size = static_cast<std::uint64_t>(st.st_size);
    }
    entries.push_back(entry_json(std::move(name), directory, size, true));
  }
  return entries;
}

Result<std::optional<std::string>, SyncFolderError> sync_read(SyncFolderStore& store, std::string_view token,
                                                              std::string_view relative) {
  auto resolved = resolve(store, token, relative);
  if (!resolved) return err(std::move(resolved.error()));

  struct stat st {};
  if (path_status(resolved->path, st) != 0) return std::optional<std::string>();
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kSyncReadMax)
    return std::optional<std::string>();

  int open_errno = 0;
  auto opened = open_regular(resolved->path, resolved->folder, &open_errno);
  if (!opened) return err(std::move(opened.error()));
  if (!*opened) {
    if (open_errno != 0) return err(SyncFolderError::failed(os_error(open_errno)));
    return std::optional<std::string>();  // replaced by something else since the check
  }
  auto& file = **opened;
  if (file.size > kSyncReadMax) return std::optional<std::string>();
  // The size seen at open bounds the read: a file that grows meanwhile is cut there.
  Bytes bytes(static_cast<std::size_t>(file.size));
  auto got = read_piece(file.fd.get(), bytes.data(), bytes.size());
  if (!got) return err(std::move(got.error()));
  bytes.resize(*got);
  return std::optional<std::string>(base64_encode(bytes));
}

Result<void, SyncFolderError> sync_forget(SyncFolderStore& store, std::string_view token) {
  return store.forget(token);
}

bool is_local_choice(const fs::path& chosen) {
  const std::string& text = chosen.native();
  return !text.empty() && text.front() == '/' && text.find('\0') == std::string::npos;
}

Result<std::optional<Json>, SyncFolderError> sync_add(SyncFolderStore& store, const fs::path& chosen) {
  if (!is_local_choice(chosen)) return std::optional<Json>();
  const std::string& text = chosen.native();
  auto canonical = real_path(text);
  if (!canonical) return err(SyncFolderError::failed(os_error(errno)));
  if (auto added = store.add(*canonical); !added) return err(std::move(added.error()));
  Json ref = Json::object();
  ref["token"] = utf8_lossy(*canonical);
  ref["name"] = *canonical == "/" ? std::string() : utf8_lossy(fs::path(*canonical).filename().native());
  return std::optional<Json>(std::move(ref));
}

Result<std::optional<std::string>, SyncFolderError> sync_copy_out(SyncFolderStore& store, std::string_view token,
                                                                  std::string_view relative,
                                                                  vault::StagingTicket ticket,
                                                                  const fs::path& staging_dir, std::string_view name) {
  if (!vault::is_staging_name(name)) return err(SyncFolderError::bad_path());
  auto resolved = resolve(store, token, relative);
  if (!resolved) return err(std::move(resolved.error()));
  // A device is never opened; what is opened is checked again on the descriptor.
  struct stat st {};
  if (path_status(resolved->path, st) != 0 || !S_ISREG(st.st_mode)) return std::optional<std::string>();
  int open_errno = 0;
  auto opened = open_regular(resolved->path, resolved->folder, &open_errno);
  if (!opened) return err(std::move(opened.error()));
  // Nothing there, a directory, a FIFO, no access: nothing is staged.
  if (!*opened) return std::optional<std::string>();
  auto& file = **opened;

  // Created or emptied first, also for an empty source.
  auto staged = vault::StagedWriter::open(ticket, staging_dir, name, false);
  if (!staged) return err(SyncFolderError::failed(staged.error().message()));
  Sha256Stream digest;
  Bytes buffer(kSyncCopyPiece);
  std::uint64_t left = file.size;  // a file that grows meanwhile is cut at the size seen at open
  while (left > 0) {
    auto got = read_piece(file.fd.get(), buffer.data(),
                          static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
    if (!got) return err(std::move(got.error()));
    if (*got == 0) break;
    ByteView piece(buffer.data(), *got);
    digest.update(piece);
    if (auto written = staged->write(piece); !written) return err(SyncFolderError::failed(written.error().message()));
    left -= *got;
  }
  if (auto done = staged->finish(); !done) return err(SyncFolderError::failed(done.error().message()));
  return std::optional<std::string>(hex_lower(digest.finish()));
}

namespace {

// A command body over the store: reads the text arguments `keys` in order (the
// first bad one is answered as the argument error), runs `check` (answers a
// reply to stop before the store is loaded), then gets the store for `body`.
using StoreBody = std::function<Reply(App&, const CommandCall&, SyncFolderStore&, const std::vector<std::string>&)>;
using PreCheck = std::function<std::optional<Reply>(App&, const std::vector<std::string>&)>;

CommandBody store_command(std::vector<const char*> keys, StoreBody body, PreCheck check = nullptr) {
  return [keys = std::move(keys), body = std::move(body), check = std::move(check)](App& app, const CommandCall& call) {
    Args args(call);
    std::vector<std::string> values;
    for (const char* key : keys) {
      auto v = args.text(key);
      if (!v) return to_reply(std::move(v));
      values.push_back(std::move(*v));
    }
    if (check) {
      if (auto early = check(app, values)) return std::move(*early);
    }
    auto store = sync_store(app, app.states.sync_folders);
    if (!store) return Reply::error(error_json(store.error()));
    return body(app, call, **store, values);
  };
}

// The folder's reference, or nothing when the dialog was cancelled.
Result<std::optional<Json>, SyncFolderError> pick_sync_folder(App& app) {
  // The store is loaded only once the dialog has given a folder.
  auto chosen = app.platform.dialogs.pick_folder();
  // A choice that is not a local path counts as cancelled, before the store is touched.
  if (!chosen || !is_local_choice(*chosen)) return std::optional<Json>();
  auto store = sync_store(app, app.states.sync_folders);
  if (!store) return err(std::move(store.error()));
  return sync_add(**store, *chosen);
}

}  // namespace

void register_sync_folder_commands(CommandRegistry& registry) {
  registry.set("sync_folder_pick", [](App& app, const CommandCall& call) {
    if (auto w = Args(call).window(); !w) return to_reply(std::move(w));
    return to_reply(pick_sync_folder(app));
  });
  registry.set("sync_folder_check",
               store_command({"token"}, [](App&, const CommandCall&, SyncFolderStore& store, const auto& a) {
                 return Reply::json(Json(sync_check(store, a[0])));
               }));
  registry.set("sync_folder_list",
               store_command({"token", "path"}, [](App&, const CommandCall&, SyncFolderStore& store, const auto& a) {
                 return to_reply(sync_list(store, a[0], a[1]));
               }));
  registry.set("sync_folder_read",
               store_command({"token", "path"}, [](App&, const CommandCall&, SyncFolderStore& store, const auto& a) {
                 return to_reply(sync_read(store, a[0], a[1]));
               }));
  registry.set("sync_folder_copy_out",
               store_command(
                   {"token", "path", "name"},
                   [](App& app, const CommandCall& call, SyncFolderStore& store, const auto& a) {
                     auto dir = vault::local_data_dir(app);
                     if (!dir) return Reply::error(error_json(SyncFolderError::failed("no data folder")));
                     return to_reply(sync_copy_out(store, a[0], a[1], vault::staging_ticket(app, call),
                                                   vault::staging_dir(*dir), a[2]));
                   },
                   [](App& app, const std::vector<std::string>& a) -> std::optional<Reply> {
                     // The name is judged before the token is looked at, and the
                     // data folder before the store is loaded.
                     if (!vault::is_staging_name(a[2])) return Reply::error(error_json(SyncFolderError::bad_path()));
                     if (!vault::local_data_dir(app))
                       return Reply::error(error_json(SyncFolderError::failed("no data folder")));
                     return std::nullopt;
                   }));
  registry.set("sync_folder_forget",
               store_command({"token"}, [](App&, const CommandCall&, SyncFolderStore& store, const auto& a) {
                 return to_reply(sync_forget(store, a[0]));
               }));
}

}  // namespace corvinhall::phone

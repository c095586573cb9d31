/*
 * Keeps the granted folder paths in memory as a map from each path's component key to its text,
 * and mirrors that map to a JSON array of strings in the data folder. load reads the file once
 * into the guarded map. lookup, add, forget and folders each take the map's lock, and add and
 * forget rewrite the whole file while still holding it, so two saves cannot interleave. sync_store
 * builds the store lazily under the shared state's lock and hands every later caller the same
 * instance.
 */
#include "phone/sync_folder_store.h"

#include <fcntl.h>

#include <cerrno>

#include "core/app.h"
#include "support/files.h"
#include "support/json.h"
#include "support/text.h"
#include "support/utf8_check.h"
#include "vault/data_dir.h"

namespace corvinhall::phone {
namespace {

namespace fs = std::filesystem;

// Component kinds, in their sort order.
enum : int { kRoot = 0, kCurrent = 1, kParent = 2, kName = 3 };

// The whole store file, or nothing when it cannot be read.
std::optional<std::string> read_whole(const fs::path& path) {
  // With O_NONBLOCK, opening a FIFO placed at this path returns at once instead of waiting for a
  // writer to appear.
  UniqueFd fd = open_file(path, O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read_some(fd.get(), buf, sizeof buf);
    // A read error discards what was read so far, so load treats a partly read file the same as a
    // missing one.
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

const char* SyncFolderError::code() const {
  switch (kind) {
    case Kind::NoAccess: return "no_access";
    case Kind::BadPath: return "bad_path";
    case Kind::Failed: break;
  }
  return "failed";
}

// Example: "/a//b/./c/" gives [(kRoot,"/"), (kName,"a"), (kName,"b"), (kName,"c")], "./a" gives
// [(kCurrent,"."), (kName,"a")], and "a/../b" keeps its ".." and so differs from "b". The kind is
// the first member of each pair, so a root sorts before ".", "..", and names.
PathKey path_key(std::string_view path) {
  PathKey key;
  std::size_t i = 0;
  if (!path.empty() && path.front() == '/') key.emplace_back(kRoot, "/");
  bool first = true;
  // The bound is <= so the segment after the last '/' is read even when it is empty; end + 1 then
  // passes the size and the loop stops.
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    i = end + 1;
    if (part.empty()) continue;
    if (part == ".") {
      // Only a leading "." of a relative path is kept, as a component of its own.
      if (first && key.empty()) key.emplace_back(kCurrent, ".");
    } else if (part == "..") {
      key.emplace_back(kParent, "..");
    } else {
      key.emplace_back(kName, std::string(part));
    }
    first = false;
  }
  return key;
}

// Whole components are compared, so "/a/bc" does not start with "/a/b".
bool key_starts_with(const PathKey& path, const PathKey& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

std::shared_ptr<SyncFolderStore> SyncFolderStore::load(const fs::path& data_dir) {
  auto store = std::make_shared<SyncFolderStore>(data_dir / kSyncStoreFile);
  auto text = read_whole(store->file_);
  if (!text) return store;
  Json parsed = Json::parse(*text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return store;
  // Every element is checked before the lock is taken, so one non-string entry leaves the set
  // empty rather than partly filled.
  for (const auto& item : parsed)
    if (!item.is_string()) return store;
  auto set = store->folders_.lock();
  for (const auto& item : parsed) {
    const std::string& path = item.get_ref<const std::string&>();
    // A NUL would cut the path short in every system call: such an entry names no folder.
    if (path.find('\0') != std::string::npos) continue;
    // emplace keeps the first of two entries with equal keys, so a later "/a//b/" is dropped when
    // "/a/b" is already present.
    set->emplace(path_key(path), path);
  }
  return store;
}

Result<std::string, SyncFolderError> SyncFolderStore::lookup(std::string_view token) {
  if (token.find('\0') != std::string_view::npos) return err(SyncFolderError::no_access());
  auto set = folders_.lock();
  if (set.poisoned()) return err(SyncFolderError::failed("lock"));
  // The token is parsed as a path, so "/a//b/" finds the folder stored as "/a/b", and the stored
  // text is what is returned.
  auto it = set->find(path_key(token));
  if (it == set->end()) return err(SyncFolderError::no_access());
  return it->second;
}

Result<void, SyncFolderError> SyncFolderStore::save(const FolderSet& set) {
  if (auto made = ensure_private_dir(file_.parent_path()); !made) return err(SyncFolderError::failed(made.error()));
  Json list = Json::array();
  for (const auto& [key, path] : set) {
    // One path that is not valid UTF-8 fails the save before anything is written; the map keeps
    // whatever add already inserted.
    if (!utf8_valid(path)) return err(SyncFolderError::failed("path contains invalid UTF-8 characters"));
    list.push_back(path);
  }
  std::string text = list.dump();
  // Temporary file, flush, rename: a crash keeps either the old or the new set whole.
  if (auto written = write_file_atomic(file_, as_bytes(text)); !written)
    return err(SyncFolderError::failed(written.error()));
  return {};
}

Result<void, SyncFolderError> SyncFolderStore::add(const std::string& canonical) {
  auto set = folders_.lock();
  if (set.poisoned()) return err(SyncFolderError::failed("lock"));
  // emplace ignores a key that is already present, yet save still runs, so granting the same
  // folder again rewrites the file.
  set->emplace(path_key(canonical), canonical);
  return save(*set);
}

Result<void, SyncFolderError> SyncFolderStore::forget(std::string_view token) {
  auto set = folders_.lock();
  if (set.poisoned()) return err(SyncFolderError::failed("lock"));
  // A token containing a NUL, or one that names no folder, returns success without touching the
  // file.
  if (token.find('\0') != std::string_view::npos || set->erase(path_key(token)) == 0) return {};
  return save(*set);
}

Result<std::vector<std::string>, SyncFolderError> SyncFolderStore::folders() {
  auto set = folders_.lock();
  if (set.poisoned()) return err(SyncFolderError::failed("lock"));
  std::vector<std::string> out;
  for (const auto& [key, path] : *set) out.push_back(path);
  return out;
}

Result<std::shared_ptr<SyncFolderStore>, SyncFolderError> sync_store(const App& app, SyncFolderState& state) {
  auto lock = state.lock();
  if (lock.poisoned()) return err(SyncFolderError::failed("lock"));
  if (*lock) return *lock;
  // When no data folder resolves, nothing is cached, so the next call tries again.
  auto dir = vault::local_data_dir(app);
  if (!dir) return err(SyncFolderError::failed("no data folder"));
  // Loaded under the state's lock, so a second command waits and then finds it.
  *lock = SyncFolderStore::load(*dir);
  return *lock;
}

}  // namespace corvinhall::phone

#pragma once
// The granted sync folders: canonical folder paths the user chose in the
// folder dialog, kept across runs in "sync-folders.json". The token the page
// holds is the folder's path text; holding it is the whole access right.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/states.h"
#include "support/guarded.h"
#include "support/json.h"
#include "support/result.h"

namespace corvinhall {
struct App;
}

namespace corvinhall::phone {

inline constexpr const char* kSyncStoreFile = "sync-folders.json";

// The error of every sync-folder operation. The page sees only the code; the
// text of Failed stays on this side.
struct SyncFolderError {
  enum class Kind { NoAccess, BadPath, Failed };
  Kind kind;
  std::string text;

  static SyncFolderError no_access() { return {Kind::NoAccess, {}}; }
  static SyncFolderError bad_path() { return {Kind::BadPath, {}}; }
  static SyncFolderError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  // "no_access", "bad_path" or "failed".
  const char* code() const;
};

// A command's error form: the code alone.
inline Json error_json(const SyncFolderError& e) { return Json(e.code()); }

// A path split into its components for ordering and equality: repeated and
// trailing separators and inner "." components make no difference; names
// compare byte for byte, so letter case matters.
using PathKey = std::vector<std::pair<int, std::string>>;
PathKey path_key(std::string_view path);
bool key_starts_with(const PathKey& path, const PathKey& prefix);

class SyncFolderStore {
 public:
  // Reads the store file once. A missing, unreadable or malformed file gives
  // an empty set and is left as it is until the next save replaces it.
  static std::shared_ptr<SyncFolderStore> load(const std::filesystem::path& data_dir);

  const std::filesystem::path& file() const { return file_; }

  // The stored path of the folder `token` names; NoAccess when none does.
  Result<std::string, SyncFolderError> lookup(std::string_view token);
  // Grants `canonical` (kept once) and saves the whole set, every time.
  Result<void, SyncFolderError> add(const std::string& canonical);
  // Removes the folder `token` names and saves; nothing is written when none does.
  Result<void, SyncFolderError> forget(std::string_view token);
  // The granted folders in set order.
  Result<std::vector<std::string>, SyncFolderError> folders();

  // For tests: a lock holder failed.
  void poison() { folders_.poison(); }

  explicit SyncFolderStore(std::filesystem::path file) : file_(std::move(file)) {}

 private:
  using FolderSet = std::map<PathKey, std::string>;
  Result<void, SyncFolderError> save(const FolderSet& set);

  std::filesystem::path file_;
  Guarded<FolderSet> folders_;
};

// The shared store, loaded on first use. Failed("lock") or Failed("no data folder").
Result<std::shared_ptr<SyncFolderStore>, SyncFolderError> sync_store(const App& app, SyncFolderState& state);

}  // namespace corvinhall::phone

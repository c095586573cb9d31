// Files and names read back from the data folder: the sync-folder store file,
// the transfer staging record, snapshot file names and sync paths.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "phone/staging.h"
#include "phone/sync_folder_store.h"
#include "vault/snapshots.h"

using namespace corvinhall;
namespace fs = std::filesystem;

// Feeds the same text to each reader of names and files from the data folder. None may crash,
// whatever it answers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)phone::parse_meta(text);
  (void)phone::path_key(text);
  (void)vault::is_vault_id(text);
  // A path cannot hold a NUL byte, so text containing one is not turned into a snapshot path.
  if (text.find('\0') == std::string_view::npos)
    (void)vault::snapshot_entry("vault-", fs::path("/data/snapshots") / std::string(text));

  // Made once per process and named by its pid, so fuzz processes running side by side do not
  // share a store file.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("corvinhall-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  {
    // The scope closes the stream, which flushes it, before load reads the file.
    std::ofstream out(dir / phone::kSyncStoreFile, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  auto store = phone::SyncFolderStore::load(dir);
  // Each folder the store lists is looked up again, and then the raw text as well.
  if (auto folders = store->folders()) {
    for (const auto& f : *folders) (void)store->lookup(f);
  }
  (void)store->lookup(text);
  return 0;
}

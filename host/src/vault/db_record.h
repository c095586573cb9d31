#pragma once
// The vault files of a data folder and the connections open on them: what the
// database commands and the query bodies share.

#include <filesystem>
#include <optional>

#include "vault/desktop_error.h"
#include "vault/sqlite_db.h"

namespace corvinhall::vault {

inline constexpr const char* kVaultFile = "vault.sqlite";
inline constexpr const char* kImportingFile = "vault.sqlite.importing";

struct DbRecord {
  std::filesystem::path dir;         // the data folder, as resolved when the state was filled
  std::optional<Connection> live;    // "vault.sqlite", read-only, query_only
  std::optional<Connection> import;  // "vault.sqlite.importing" while an import session runs
  // What the open at start-up met, if it failed: the first db_open answers it, so a keyring that
  // refused once (say, a dismissed unlock prompt) is not asked again before the page has heard.
  std::optional<DesktopError> ahead_failure;

  std::filesystem::path vault_path() const { return dir / kVaultFile; }
  std::filesystem::path importing_path() const { return dir / kImportingFile; }
};

}  // namespace corvinhall::vault

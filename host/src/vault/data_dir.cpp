/*
 * Builds the program's data folder path from the platform's paths; an empty base path is refused
 * just like a missing one, so a bare relative path never results.
 */
#include "vault/data_dir.h"

#include "generated/app_config.h"

namespace corvinhall::vault {

Result<std::filesystem::path, DesktopError> local_data_dir(const App& app) {
  auto base = app.platform.paths.user_data_dir();
  if (!base || base->empty()) return err(DesktopError::io("unknown path"));
  return *base / std::string(config::kIdentifier);
}

}  // namespace corvinhall::vault

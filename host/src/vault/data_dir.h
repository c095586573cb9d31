#pragma once

#include <filesystem>

#include "core/app.h"
#include "support/result.h"
#include "vault/desktop_error.h"

namespace corvinhall::vault {

// The program's data folder: the user's data folder joined with the
// application identifier. Not created here. Io("unknown path") when the
// user's data folder cannot be resolved.
Result<std::filesystem::path, DesktopError> local_data_dir(const App& app);

}  // namespace corvinhall::vault

#pragma once
// The cache folder, emptied whenever the vault locks and when the program ends.

#include <filesystem>

#include "support/result.h"
#include "vault/desktop_error.h"

namespace corvinhall {

struct App;
class CommandRegistry;

// Empties the application's cache folder: its "caches" subfolder when the
// cache folder is the data folder (so the vault beside it is never touched),
// else the folder itself. Any thread; takes no lock.
Result<void, vault::DesktopError> wipe_cache_dir(App& app);

// Removes every entry of `dir`, never following a link: a link is removed as a
// link and what it points to is left alone. A missing `dir` is already empty
// and is not created; `dir` itself stays. Stops at the first failure (Io).
Result<void, vault::DesktopError> wipe_dir_contents(const std::filesystem::path& dir);

void register_cache_commands(CommandRegistry& registry);

}  // namespace corvinhall

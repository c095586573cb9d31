#pragma once
// A backup file dropped on the window or named by a second launch becomes the
// picked backup, announced to the page with "desktop-import-file".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.h"

namespace corvinhall {

struct App;

inline constexpr std::string_view kImportFileEvent = "desktop-import-file";
inline constexpr std::string_view kDropOneFile = "Drop one .corvinhall file at a time.";

// Main thread. Handles a completed drop of `paths` on a window.
void on_file_drop(App& app, const std::vector<std::filesystem::path>& paths);

// Main thread of the running instance. `args` is the second launch's command
// line (program first), `cwd` its working directory, against which a
// relative path is resolved (empty: the path is used as it came).
void on_second_instance(App& app, const std::vector<std::string>& args, const std::filesystem::path& cwd);

// The extension of the last component of `arg` (Unix separators; a trailing
// separator or "." component is ignored): the text after its last dot, or
// nothing for a name without a dot, one whose only dot leads, and "..".
std::optional<std::string_view> path_extension(std::string_view arg);

// The index of the first argument after the program whose extension is
// "corvinhall" in any ASCII case.
std::optional<std::size_t> backup_argument(const std::vector<std::string>& args);

}  // namespace corvinhall

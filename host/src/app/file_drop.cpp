/*
 * Turns a dropped file, or a backup named on a second launch's command line, into the picked
 * backup and emits the outcome to the page under kImportFileEvent as an Ok or Err payload.
 * path_extension and backup_argument find the argument; pick_payload passes the path to
 * vault::pick_backup_path and wraps its answer.
 */
#include "app/file_drop.h"

#include "app/menu.h"
#include "core/app.h"
#include "support/text.h"
#include "vault/picked_file.h"

namespace corvinhall {
namespace {

namespace fs = std::filesystem;

// The failure shape the page receives: {"Err": {"message": text}}.
Json refusal(std::string message) { return Json{{"Err", Json{{"message", std::move(message)}}}}; }

Json pick_payload(App& app, const fs::path& path) {
  auto picked = vault::pick_backup_path(app.states.picked_file, path);
  if (!picked) return refusal(picked.error().message());
  return Json{{"Ok", Json(picked->to_json())}};
}

}  // namespace

std::optional<std::string_view> path_extension(std::string_view arg) {
  // The last component, skipping trailing separators and "." components.
  while (true) {
    while (!arg.empty() && arg.back() == '/') arg.remove_suffix(1);
    if (arg == ".") return std::nullopt;
    // Example: "dir/x.corvinhall/./" loses its trailing "/", then "/.", then the new trailing "/",
    // leaving "dir/x.corvinhall".
    if (arg.size() >= 2 && arg.substr(arg.size() - 2) == "/.") {
      arg.remove_suffix(2);
      continue;
    }
    break;
  }
  auto slash = arg.rfind('/');
  std::string_view name = slash == std::string_view::npos ? arg : arg.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  // A lone leading dot is no extension: ".corvinhall" answers nothing, while "a.b.corvinhall"
  // answers "corvinhall".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::size_t> backup_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto ext = path_extension(args[i]);
    if (ext && ascii_lower(*ext) == "corvinhall") return i;
  }
  return std::nullopt;
}

void on_file_drop(App& app, const std::vector<fs::path>& paths) {
  // Several files, or none, pick nothing: the earlier pick stays.
  Json payload = paths.size() == 1 ? pick_payload(app, paths.front()) : refusal(std::string(kDropOneFile));
  app.platform.events.emit(kImportFileEvent, payload);
}

void on_second_instance(App& app, const std::vector<std::string>& args, const fs::path& cwd) {
  // The window comes forward even when no argument names a backup.
  show_main_window(app);
  auto index = backup_argument(args);
  if (!index) return;
  fs::path path(args[*index]);
  // The second launch ran in its own folder: a relative name means a file there.
  if (path.is_relative() && !cwd.empty()) path = cwd / path;
  app.platform.events.emit(kImportFileEvent, pick_payload(app, path));
}

}  // namespace corvinhall

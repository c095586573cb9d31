#include "app/cache_wipe.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/dispatcher.h"
#include "support/dir_listing.h"
#include "support/files.h"
#include "vault/data_dir.h"

namespace corvinhall {
namespace {

namespace fs = std::filesystem;
using vault::DesktopError;

// Lists the names in an open directory; `fd` stays open.
Result<std::vector<std::string>, DesktopError> list_names(int fd) {
  std::vector<DirEntry> entries;
  if (int e = list_dir(fd, entries); e != 0) return err(DesktopError::from_errno(e));
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (auto& entry : entries) names.push_back(std::move(entry.name));
  return names;
}

// Removes `name` inside the directory `parent` and, for a real directory,
// everything below it. Every step works relative to an open directory with
// O_NOFOLLOW, so a link swapped in while we work is removed, never entered.
Result<void, DesktopError> remove_entry(int parent, const std::string& name) {
  struct stat st {};
  if (int e = link_status_in(parent, name.c_str(), st); e != 0) return err(DesktopError::from_errno(e));
  if (!S_ISDIR(st.st_mode)) {
    if (int e = remove_in(parent, name.c_str(), 0); e != 0) return err(DesktopError::from_errno(e));
    return {};
  }
  UniqueFd child = open_in(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!child.valid()) return err(DesktopError::from_errno(errno));
  auto names = list_names(child.get());
  if (!names) return err(std::move(names.error()));
  for (const auto& n : *names) {
    if (auto r = remove_entry(child.get(), n); !r) return r;
  }
  if (int e = remove_in(parent, name.c_str(), AT_REMOVEDIR); e != 0) return err(DesktopError::from_errno(e));
  return {};
}

bool same_path(const fs::path& a, const fs::path& b) {
  // Component by component, so "a/b/" and "a/b" are the same folder.
  auto clean = [](const fs::path& p) {
    fs::path out;
    for (const auto& part : p)
      if (!part.empty()) out /= part;
    return out;
  };
  return clean(a) == clean(b);
}

}  // namespace

Result<void, DesktopError> wipe_dir_contents(const fs::path& dir) {
  // The folder itself must not be a link: emptying it would empty what it points to.
  UniqueFd fd = open_file(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd.valid()) {
    if (errno == ENOENT) return {};
    return err(DesktopError::from_errno(errno));
  }
  auto names = list_names(fd.get());
  if (!names) return err(std::move(names.error()));
  for (const auto& name : *names) {
    if (auto r = remove_entry(fd.get(), name); !r) return r;
  }
  return {};
}

Result<void, DesktopError> wipe_cache_dir(App& app) {
  auto cache = app.platform.paths.app_cache_dir();
  if (!cache || cache->empty()) return err(DesktopError::io("unknown path"));
  auto data = vault::local_data_dir(app);
  if (!data) return err(std::move(data.error()));
  fs::path target = same_path(*cache, *data) ? *cache / "caches" : *cache;
  return wipe_dir_contents(target);
}

void register_cache_commands(CommandRegistry& registry) {
  registry.set("cache_wipe", [](App& app, const CommandCall&) { return to_reply(wipe_cache_dir(app)); });
}

}  // namespace corvinhall

/*
 * Opens libcurl at run time, binds every entry point the program calls into a CurlLibrary table,
 * and runs libcurl's global set-up. curl_library() keeps the outcome in a function-local static,
 * so the load runs once and each caller gets the same table or the same error text.
 */
#include "app/curl_library.h"

#include <optional>

#include "support/shared_library.h"

namespace corvinhall::updates {
namespace {

// The soname of the libcurl the program was built against (ABI 4).
constexpr const char* kSoname = "libcurl.so.4";

// The outcome of one load: `library` is set only when every step succeeded, and it keeps the
// shared object open so the pointers in `calls` stay usable; otherwise `error` names the failed
// step.
struct Loaded {
  std::optional<SharedLibrary> library;
  CurlLibrary calls{};
  std::string error;
};

template <typename Fn>
bool bind(const SharedLibrary& library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(library.symbol(name));
  return slot != nullptr;
}

Loaded load() {
  Loaded loaded;
  auto library = SharedLibrary::open(kSoname);
  if (!library) {
    loaded.error = "libcurl could not be loaded: " + library.error();
    return loaded;
  }
  CurlLibrary& c = loaded.calls;
  const SharedLibrary& l = library.value();
  // The && chain stops at the first missing name, so the table may be partly filled, but it is
  // never handed out without `library`.
  bool all = bind(l, "curl_global_init", c.global_init) && bind(l, "curl_easy_init", c.easy_init) &&
             bind(l, "curl_easy_setopt", c.easy_setopt) && bind(l, "curl_easy_perform", c.easy_perform) &&
             bind(l, "curl_easy_getinfo", c.easy_getinfo) && bind(l, "curl_easy_strerror", c.easy_strerror) &&
             bind(l, "curl_easy_cleanup", c.easy_cleanup) && bind(l, "curl_url", c.url) &&
             bind(l, "curl_url_set", c.url_set) && bind(l, "curl_url_get", c.url_get) &&
             bind(l, "curl_url_cleanup", c.url_cleanup) && bind(l, "curl_free", c.free_text);
  if (!all) {
    loaded.error = "libcurl lacks an entry point this program uses";
    return loaded;
  }
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    loaded.error = "libcurl could not be set up";
    return loaded;
  }
  // Set last, so a set `library` always means a complete, set-up table.
  loaded.library.emplace(std::move(library.value()));
  return loaded;
}

}  // namespace

Result<const CurlLibrary*, std::string> curl_library() {
  // Function-local static: loaded once, by whichever thread asks first.
  static const Loaded loaded = load();
  if (!loaded.library) return err(loaded.error);
  return &loaded.calls;
}

}  // namespace corvinhall::updates

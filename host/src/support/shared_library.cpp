/*
 * Wraps the dynamic loader. open() turns a dlopen handle into an owner, symbol() looks names up
 * with dlsym, and dlclose runs when the owner is replaced or destroyed. RTLD_NODELETE keeps the
 * code mapped after that.
 */
#include "support/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace corvinhall {

Result<SharedLibrary, std::string> SharedLibrary::open(const std::string& soname) {
  // RTLD_NOW makes a symbol that cannot be bound fail here, at open, rather than at a later call
  // into the library.
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* why = dlerror();
    return err(std::string(why != nullptr ? why : "the library could not be loaded"));
  }
  return SharedLibrary(handle);
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& o) noexcept {
  if (this != &o) {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = std::exchange(o.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

}  // namespace corvinhall

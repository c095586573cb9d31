#pragma once
// A shared library opened at run time: its symbols resolved on demand, the
// library kept loaded for the life of the process even after the owner goes,
// since code elsewhere may still hold pointers into it.

#include <string>

#include "support/result.h"

namespace corvinhall {

class SharedLibrary {
 public:
  // `soname` as the dynamic loader looks it up ("libfoo.so.1"). Errors are the loader's own text.
  static Result<SharedLibrary, std::string> open(const std::string& soname);

  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  SharedLibrary(SharedLibrary&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
  SharedLibrary& operator=(SharedLibrary&& o) noexcept;
  ~SharedLibrary();

  // The address of `name`, or nullptr when the library has no such symbol.
  void* symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace corvinhall

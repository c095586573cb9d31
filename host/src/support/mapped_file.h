#pragma once
// A read-only view of an open file's bytes, unmapped when the owner goes.

#include <cstddef>
#include <string_view>
#include <utility>

#include "support/result.h"

namespace corvinhall {

class MappedFile {
 public:
  // Maps the first `size` bytes of `fd` for reading, to be read front to back;
  // an empty file maps nothing. Fails with the errno of the mapping.
  static Result<MappedFile, int> map_for_reading(int fd, std::size_t size);

  MappedFile() = default;

  MappedFile(MappedFile&& o) noexcept : map_(o.map_), size_(o.size_) {
    o.map_ = nullptr;
    o.size_ = 0;
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  MappedFile& operator=(MappedFile&& o) noexcept {
    std::swap(map_, o.map_);
    std::swap(size_, o.size_);
    return *this;
  }
  ~MappedFile();

  // Never a null pointer, even when empty: an empty text is still a text.
  std::string_view text() const { return map_ == nullptr ? std::string_view("", 0) : std::string_view(map_, size_); }
  std::size_t size() const { return size_; }

 private:
  MappedFile(const char* map, std::size_t size) : map_(map), size_(size) {}
  const char* map_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace corvinhall

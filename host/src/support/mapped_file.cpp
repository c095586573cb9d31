/*
 * Maps a file private and read-only and advises sequential reading; the destructor unmaps whatever
 * the object still owns.
 */
#include "support/mapped_file.h"

#include <sys/mman.h>

#include <cerrno>

namespace corvinhall {

Result<MappedFile, int> MappedFile::map_for_reading(int fd, std::size_t size) {
  // A zero-length mapping is never attempted, because mmap rejects length 0; the object then holds
  // null and text() is empty.
  if (size == 0) return MappedFile(nullptr, 0);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return err(errno);
  ::madvise(map, size, MADV_SEQUENTIAL);
  return MappedFile(static_cast<const char*>(map), size);
}

MappedFile::~MappedFile() {
  if (map_ != nullptr) ::munmap(const_cast<char*>(map_), size_);
}

}  // namespace corvinhall

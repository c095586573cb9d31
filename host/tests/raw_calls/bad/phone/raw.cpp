// Raw calls the check must find outside support/.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>

int f(const char* p) {
  int fd = ::open(p, O_RDONLY);  // qualified
  fsync(fd);                     // unmistakable without the ::
  munmap(mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0), 1);
  std::random_device seed;
  // ::unlink(p) in a comment is not a call
  const char* text = "::rename(a, b)";
  return fd + static_cast<int>(seed()) + (text != nullptr);
}

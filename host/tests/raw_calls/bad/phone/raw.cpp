// Raw calls the check must find outside support/.
#include <fcntl.h>
#include <unistd.h>

#include <random>

int f(const char* p) {
  int fd = ::open(p, O_RDONLY);  // qualified
  fsync(fd);                     // unmistakable without the ::
  std::random_device seed;
  // ::unlink(p) in a comment is not a call
  const char* text = "::rename(a, b)";
  return fd + static_cast<int>(seed()) + (text != nullptr);
}

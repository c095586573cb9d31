// support/ may make raw calls.
#include <unistd.h>

int g(int fd) { return ::close(fd); }

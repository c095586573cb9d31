#include "support/dir_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/file_io.h"

namespace corvinhall {

int list_dir(int dir, std::vector<DirEntry>& out) {
  UniqueFd copy = duplicate_fd(dir);
  if (!copy.valid()) return errno;
  // The listing reads from the start whatever the duplicate's position.
  DIR* listing = ::fdopendir(copy.get());
  if (listing == nullptr) return errno;
  copy.release();  // now owned by the listing
  ::rewinddir(listing);
  int status = 0;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(listing);
    if (e == nullptr) {
      status = errno;
      break;
    }
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(DirEntry{std::move(name), e->d_type});
  }
  ::closedir(listing);
  return status;
}

}  // namespace corvinhall

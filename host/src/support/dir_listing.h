#pragma once
// The names in an open directory.

#include <string>
#include <vector>

namespace corvinhall {

struct DirEntry {
  std::string name;
  unsigned char type = 0;  // DT_REG, DT_DIR, ...; DT_UNKNOWN when the file system does not say
};

// Appends the entries of the open directory `dir` to `out`, without "." and
// "..", and answers 0 or the errno of the step that failed (what was read
// before it stays in `out`). Reads through a duplicate: `dir` stays open and
// its owner keeps it.
int list_dir(int dir, std::vector<DirEntry>& out);

}  // namespace corvinhall

#pragma once
// Row answers written straight from a statement's columns into JSON text:
// a query of many rows never builds a document tree only to print it. The
// text goes into the byte buffer that is sent as the answer's body.

#include <string>
#include <string_view>
#include <vector>

#include "support/encoding.h"

struct sqlite3_stmt;

namespace corvinhall::vault {

class RowWriter {
 public:
  // Members come in ascending byte order of the column names; of two columns
  // with one name the later wins.
  explicit RowWriter(const std::vector<std::string>& names);

  // Appends the statement's current row as one JSON object.
  void append_row(sqlite3_stmt* stmt, Bytes& out) const;

 private:
  struct Member {
    std::string key;  // the name as a JSON string, followed by ':'
    int column;
  };
  std::vector<Member> members_;
};

// A JSON string of `text`: each maximal ill-formed UTF-8 subpart becomes
// U+FFFD; quotes, backslashes and control characters are escaped as in every
// other answer.
void append_json_text(Bytes& out, std::string_view text);
// The shortest form that reads back as the same double; null when not finite.
void append_json_number(Bytes& out, double value);

}  // namespace corvinhall::vault

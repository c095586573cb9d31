#pragma once
// The statement layer between the vault commands and the engine: connections,
// keying, single statements with checked parameter counts, batches, and the
// conversion of engine failures into DesktopError.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.h"
#include "support/secure.h"
#include "vault/desktop_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvinhall::vault {

// UTF-8 text that the engine reads where it lies; its owner keeps it alive until the statement is gone.
struct BorrowedText {
  std::string_view text;
};

// A value the commands bind: NULL, a 64-bit integer, a double or a UTF-8 text.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, BorrowedText>;

// Converts an engine failure. READONLY becomes ReadOnly and NOTADB WrongKey
// whatever the operation; anything else Sqlite(message).
DesktopError sqlite_to_desktop_error(sqlite3* db, int rc);
// A failure while preparing `sql`: the message carries the SQL and the error offset when the engine has one.
DesktopError sqlite_prepare_error(sqlite3* db, int rc, std::string_view sql);
// A failure to open the file at `path`: a CANTOPEN message names the path.
DesktopError sqlite_open_error(sqlite3* db, int rc, const std::filesystem::path& path);

class Statement;

// One engine connection, closed on destruction.
class Connection {
 public:
  enum class Mode { ReadOnly, ReadWriteCreate };

  Connection() = default;
  Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { close(); }

  // Opens with extended result codes, no engine mutex and a 5 s busy time-out.
  static Result<Connection, DesktopError> open(const std::filesystem::path& path, Mode mode);

  // Keys the connection with a raw 32-byte key, checks that the key opens the
  // file (WrongKey otherwise), keeps temporary data in memory, and shuts the
  // page's SQL out of other files and of the key: no ATTACH (nor VACUUM INTO),
  // no key, rekey or cipher pragmas.
  Result<void, DesktopError> apply_key(const SecureBytes& key);

  // Runs every statement of `sql` in turn; rows are not read. The first failure ends the batch.
  Result<void, DesktopError> exec_batch(std::string_view sql);
  // Prepares exactly one statement; a second one is "Multiple statements provided".
  Result<Statement, DesktopError> prepare(std::string_view sql);

  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;
  std::uint64_t changes() const;
  sqlite3* raw() const { return db_; }
  // Closes the connection; an error of closing is ignored.
  void close();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// One prepared statement, finalised on destruction. An empty text gives a
// statement with no parameters that yields nothing.
class Statement {
 public:
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  int parameter_count() const;
  int column_count() const;
  std::vector<std::string> column_names() const;
  // Binds by position; the count must equal the statement's parameter count.
  Result<void, DesktopError> bind_all(const std::vector<SqlValue>& values);
  // One step: true for a row, false when done.
  Result<bool, DesktopError> step();
  // Resets after a step; the reset's own failure is answered.
  Result<void, DesktopError> reset();
  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace corvinhall::vault

#include "vault/sqlite_db.h"

#include <sqlcipher/sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace corvinhall::vault {
namespace {

// Lets a locked database be retried for up to five seconds before SQLITE_BUSY is returned.
constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kMultiple = "Multiple statements provided";

std::string engine_message(sqlite3* db, int rc) {
  // The connection's own message is used only when its last error is this same code. Otherwise the
  // generic text for rc is used.
  if (db != nullptr && sqlite3_errcode(db) == rc) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

// Failures whose primary code says more than "the SQL is wrong": their
// message is given without the SQL text.
bool engine_state_code(int primary) {
  switch (primary) {
    case SQLITE_INTERNAL:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTFOUND:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_SCHEMA:
    case SQLITE_TOOBIG:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_MISUSE:
    case SQLITE_NOLFS:
    case SQLITE_AUTH:
    case SQLITE_RANGE:
    case SQLITE_NOTADB: return true;
    default: return false;
  }
}

// Tests the primary code in the low byte, so every extended READONLY or NOTADB code maps to the
// same kind.
std::optional<DesktopError> fixed_kind(int rc) {
  switch (rc & 0xff) {
    case SQLITE_READONLY: return DesktopError::read_only();
    case SQLITE_NOTADB: return DesktopError::wrong_key();
    default: return std::nullopt;
  }
}

// Only ASCII whitespace counts as blank. Comments and lone semicolons are not blank here and are
// left to the prepare loops, which skip them.
bool only_blank(const char* p, const char* end) {
  for (; p < end; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\f' && *p != '\v') return false;
  return true;
}

// The page's SQL never reaches the key, the cipher settings or another file.
bool key_pragma(const char* name) {
  if (name == nullptr) return false;
  static const char* const kExact[] = {"key",     "rekey",     "hexkey",   "hexrekey",
                                       "textkey", "textrekey", "kdf_iter", "fast_kdf_iter"};
  for (const char* k : kExact)
    if (::strcasecmp(name, k) == 0) return true;
  // Besides the exact names, any name starting with "cipher" or "rekey_", in any case, is denied.
  return ::strncasecmp(name, "cipher", 6) == 0 || ::strncasecmp(name, "rekey_", 6) == 0;
}

int authorize(void*, int action, const char* arg1, const char*, const char*, const char*) {
  // A denied action makes the prepare itself fail with an authorization error, so the statement
  // never runs.
  if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
  if (action == SQLITE_PRAGMA && key_pragma(arg1)) return SQLITE_DENY;
  return SQLITE_OK;
}

}  // namespace

DesktopError sqlite_to_desktop_error(sqlite3* db, int rc) {
  if (auto k = fixed_kind(rc)) return *k;
  return DesktopError::sqlite(engine_message(db, rc));
}

DesktopError sqlite_prepare_error(sqlite3* db, int rc, std::string_view sql) {
  if (auto k = fixed_kind(rc)) return *k;
  std::string message = engine_message(db, rc);
  int offset = db != nullptr ? sqlite3_error_offset(db) : -1;
  // The SQL text and the offset are added only for errors about the SQL itself, when an offset is
  // known. The offset counts from the start of the text passed in, which in the loops is the
  // remaining text.
  if (!engine_state_code(rc & 0xff) && offset >= 0)
    return DesktopError::sqlite(message + " in " + std::string(sql) + " at offset " + std::to_string(offset));
  return DesktopError::sqlite(std::move(message));
}

DesktopError sqlite_open_error(sqlite3* db, int rc, const std::filesystem::path& path) {
  if (auto k = fixed_kind(rc)) return *k;
  std::string message = engine_message(db, rc);
  // Only cannot-open errors name the path that was tried.
  if ((rc & 0xff) == SQLITE_CANTOPEN) message += ": " + path.string();
  return DesktopError::sqlite(std::move(message));
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // The handle already held is closed before the other's is taken. Assigning to itself changes
    // nothing.
    close();
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Result<Connection, DesktopError> Connection::open(const std::filesystem::path& path, Mode mode) {
  // NOMUTEX leaves the connection without its own locking, so callers must never use one
  // Connection from two threads at once.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE |
              (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    auto e = sqlite_open_error(db, rc, path);
    // The open can leave a handle even when it fails, so it is closed here after its message has
    // been read.
    sqlite3_close_v2(db);
    return err(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return Connection(db);
}

void Connection::close() {
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<void, DesktopError> Connection::apply_key(const SecureBytes& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // x'<64 hex digits>': a raw key, used as the cipher key without derivation.
  SecureString text;
  // Room for the two opening characters, two hex digits per key byte, the closing quote and one
  // spare.
  text.str().reserve(3 + 2 * key.size() + 1);
  text.str() += "x'";
  for (std::size_t i = 0; i < key.size(); ++i) {
    text.str() += kDigits[key[i] >> 4];
    text.str() += kDigits[key[i] & 0x0f];
  }
  text.str() += '\'';
  // The key text lives in a SecureString and goes to the "main" database.
  int rc = sqlite3_key_v2(db_, "main", text.str().data(), static_cast<int>(text.str().size()));
  if (rc != SQLITE_OK) return err(sqlite_to_desktop_error(db_, rc));

  // The first read of the file: a wrong key, or a file that is no database, fails here.
  {
    auto check = prepare("SELECT count(*) FROM sqlite_master");
    if (!check) return err(std::move(check.error()));
    auto row = check->step();
    if (!row) return err(std::move(row.error()));
  }
  // Keeps temporary tables and indices in memory.
  if (auto r = exec_batch("PRAGMA temp_store = MEMORY;"); !r) return r;

  // These restrictions come after the internal statements above, so they bind every later
  // statement the page sends.
  sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_set_authorizer(db_, authorize, nullptr);
  return {};
}

Result<void, DesktopError> Connection::exec_batch(std::string_view sql) {
  // A batch may repeat the same statement text many times; each text is
  // prepared once and run again from a reset. Only a text that ended at its
  // ';' before the batch did is kept: the same bytes always make the same statement.
  struct Kept {
    std::string_view text;
    sqlite3_stmt* stmt;
  };
  // At most 64 distinct texts are held prepared; beyond that each is prepared and finalized at
  // once.
  constexpr std::size_t kMaxKept = 64;
  std::vector<Kept> kept;
  auto finalize_kept = [&kept] {
    for (const auto& k : kept) sqlite3_finalize(k.stmt);
    kept.clear();
  };
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end && !only_blank(p, end)) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    auto left = static_cast<std::size_t>(end - p);
    // A kept text matches when the remaining batch begins with exactly its bytes. The search is
    // linear over at most 64 entries.
    auto found = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) {
      return k.text.size() <= left && std::memcmp(p, k.text.data(), k.text.size()) == 0;
    });
    bool reused = found != kept.end();
    if (reused) {
      stmt = found->stmt;
      tail = p + found->text.size();
    } else {
      // A fragment holding only comments or semicolons prepares to a null statement and just
      // advances p.
      int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &tail);
      if (rc != SQLITE_OK) {
        finalize_kept();
        return err(sqlite_prepare_error(db_, rc, std::string_view(p, end - p)));
      }
    }
    if (stmt != nullptr) {
      // Each statement is stepped once; if it yields rows, only the first is computed and none is
      // returned.
      int rc = sqlite3_step(stmt);
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        // Removed from kept before it is finalized, so finalize_kept does not finalize it a second
        // time.
        if (reused) kept.erase(found);
        sqlite3_finalize(stmt);
        auto failed = sqlite_to_desktop_error(db_, rc);
        finalize_kept();
        return err(std::move(failed));
      }
      if (reused) {
        sqlite3_reset(stmt);
      } else if (kept.size() < kMaxKept && tail != nullptr && tail > p && tail < end && tail[-1] == ';') {
        sqlite3_reset(stmt);
        kept.push_back({std::string_view(p, static_cast<std::size_t>(tail - p)), stmt});
      } else {
        sqlite3_finalize(stmt);
      }
    }
    // Stops when the prepare made no progress, which prevents an endless loop.
    if (tail == nullptr || tail <= p) break;
    p = tail;
  }
  finalize_kept();
  return {};
}

Result<Statement, DesktopError> Connection::prepare(std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  sqlite3_stmt* stmt = nullptr;
  const char* tail = p;
  // Empty statements before the first one (";;", comments) are skipped.
  while (stmt == nullptr && p < end && !only_blank(p, end)) {
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &tail);
    if (rc != SQLITE_OK) return err(sqlite_prepare_error(db_, rc, std::string_view(p, end - p)));
    if (tail == nullptr || tail <= p) break;
    p = tail;
  }
  // Text with no statement, such as empty text or ";;", yields a Statement holding nothing, whose
  // step reports no row.
  Statement first(db_, stmt);
  if (stmt == nullptr) return first;
  // The rest must hold nothing but blanks, comments and semicolons.
  p = tail;
  while (p < end && !only_blank(p, end)) {
    sqlite3_stmt* next = nullptr;
    const char* next_tail = nullptr;
    // The rest is prepared only to find out what it holds. A syntax error there fails the whole
    // call, and first finalizes its statement on return.
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &next, &next_tail);
    if (rc != SQLITE_OK) return err(sqlite_prepare_error(db_, rc, std::string_view(p, end - p)));
    if (next != nullptr) {
      sqlite3_finalize(next);
      return err(DesktopError::sqlite(kMultiple));
    }
    if (next_tail == nullptr || next_tail <= p) break;
    p = next_tail;
  }
  return first;
}

// Autocommit is off only while an explicit transaction is open.
bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
// Rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
std::uint64_t Connection::changes() const { return static_cast<std::uint64_t>(sqlite3_changes64(db_)); }

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

int Statement::parameter_count() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }
int Statement::column_count() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

std::vector<std::string> Statement::column_names() const {
  std::vector<std::string> names;
  int n = column_count();
  names.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    names.emplace_back(name != nullptr ? name : "");
  }
  return names;
}

Result<void, DesktopError> Statement::bind_all(const std::vector<SqlValue>& values) {
  int needed = parameter_count();
  auto given = static_cast<long long>(values.size());
  if (given != needed) {
    // More values than needed reports needed+1: with 2 needed and 5 given, the message reads "Got
    // 3, needed 2". Fewer reports the real count.
    long long got = given < needed ? given : static_cast<long long>(needed) + 1;
    return err(DesktopError::sqlite("Wrong number of parameters passed to query. Got " + std::to_string(got) +
                                    ", needed " + std::to_string(needed)));
  }
  for (int i = 0; i < needed; ++i) {
    const SqlValue& v = values[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(stmt_, i + 1);
    } else if (auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt_, i + 1, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt_, i + 1, *d);
    } else if (auto* b = std::get_if<BorrowedText>(&v)) {
      // Borrowed text is bound without a copy, so its memory must outlive every use of the
      // statement. Owned strings are copied by SQLite at bind time.
      rc = sqlite3_bind_text64(stmt_, i + 1, b->text.data(), b->text.size(), SQLITE_STATIC, SQLITE_UTF8);
    } else {
      const auto& s = std::get<std::string>(v);
      rc = sqlite3_bind_text64(stmt_, i + 1, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return err(sqlite_to_desktop_error(db_, rc));
  }
  return {};
}

Result<bool, DesktopError> Statement::step() {
  // A Statement with no SQLite statement behaves as one with no rows.
  if (stmt_ == nullptr) return false;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(sqlite_to_desktop_error(db_, rc));
}

Result<void, DesktopError> Statement::reset() {
  if (stmt_ == nullptr) return {};
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return err(sqlite_to_desktop_error(db_, rc));
  return {};
}

}  // namespace corvinhall::vault

/*
 * Turns the page's JSON parameters into SQLite values and runs its SQL on a vault connection.
 * Reads go through bound_query, which prepares and then binds. The rows come back either as a JSON
 * tree built by column_json or as JSON text written by RowWriter into a byte buffer. db_run_body
 * also accepts staged-file parameters, which bind file text in place and are deleted after a
 * successful change. db_run_body, db_exec_body and db_transaction_sql refuse with read_only when
 * the record has no import connection.
 */
#include "vault/queries.h"

#include <sqlcipher/sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "support/encoding.h"
#include "support/secure.h"
#include "support/text.h"
#include "vault/row_writer.h"

namespace corvinhall::vault {
namespace {

namespace fs = std::filesystem;

Json column_json(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    // Integers stay exact as int64. Non-finite doubles become null, since JSON has no form for
    // them.
    case SQLITE_INTEGER: return Json(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, i);
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      // A null text pointer yields an empty string. Other text passes through utf8_lossy, so
      // invalid bytes are replaced rather than refused.
      return Json(utf8_lossy(std::string_view(p != nullptr ? p : "", p != nullptr ? n : 0)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      // Blobs go out as base64 strings; a null blob pointer gives "".
      return Json(p != nullptr ? base64_encode(ByteView(p, n)) : std::string());
    }
    default: return Json(nullptr);
  }
}

Result<std::vector<SqlValue>, DesktopError> plain_params(const Json& params) {
  std::vector<SqlValue> values;
  values.reserve(params.size());
  // Stops at the first parameter that cannot be bound, so its error is the one returned.
  for (const auto& p : params) {
    auto v = json_to_sql(p);
    if (!v) return err(std::move(v.error()));
    values.push_back(std::move(*v));
  }
  return values;
}

}  // namespace

Result<SqlValue, DesktopError> json_to_sql(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return SqlValue();
    case Json::value_t::boolean: return SqlValue(std::int64_t{value.get<bool>() ? 1 : 0});
    case Json::value_t::number_integer: return SqlValue(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // Unsigned values up to INT64_MAX stay integers. Larger ones become doubles and may lose low
      // digits: 18446744073709551615 binds as 1.8446744073709552e19.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return SqlValue(static_cast<std::int64_t>(u));
      return SqlValue(static_cast<double>(u));
    }
    case Json::value_t::number_float: return SqlValue(value.get<double>());
    case Json::value_t::string: return SqlValue(value.get<std::string>());
    default: return err(DesktopError::sqlite(kOnlyScalars));
  }
}

Result<SqlValue, DesktopError> staged_file_param(const Json& value, const fs::path& data_dir,
                                                 std::vector<StagedText>& used) {
  // Only an object with exactly one member, "stagedFile", holding a string, is treated as a staged
  // file. Any other object falls through to json_to_sql and is refused there.
  if (value.is_object() && value.size() == 1) {
    auto it = value.find("stagedFile");
    if (it != value.end() && it->is_string()) {
      auto path = staging_path(staging_dir(data_dir), it->get_ref<const std::string&>());
      if (!path) return err(std::move(path.error()));
      auto staged = StagedText::open(*path);
      if (!staged) return err(std::move(staged.error()));
      // db_run_body reserves one slot per parameter, so this push_back never relocates an earlier
      // entry whose text is already bound.
      used.push_back(std::move(*staged));
      return SqlValue(BorrowedText{used.back().text()});
    }
  }
  return json_to_sql(value);
}

namespace {

// Upper bound on the buffer reserved after the first row of a text answer.
constexpr std::size_t kAnswerReserveCap = 64 * 1024 * 1024;

// Prepares and binds a query; an error in the SQL wins over an error in a parameter.
Result<Statement, DesktopError> bound_query(Connection& conn, std::string_view sql, const Json& params) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(std::move(stmt.error()));
  auto values = plain_params(params);
  if (!values) return err(std::move(values.error()));
  // bind_all refuses a parameter count that differs from the statement's placeholders before
  // binding anything.
  if (auto bound = stmt->bind_all(*values); !bound) return err(std::move(bound.error()));
  return std::move(*stmt);
}

}  // namespace

Result<Json, DesktopError> query_rows_json(Connection& conn, std::string_view sql, const Json& params,
                                           bool first_only) {
  auto stmt = bound_query(conn, sql, params);
  if (!stmt) return err(std::move(stmt.error()));
  auto names = stmt->column_names();
  // Members come in ascending byte order of their names; of two columns with
  // one name the later wins.
  std::map<std::string, int> order;
  // A later index overwrites an earlier one under the same key. Columns "b","a","a" give members a
  // from column 2 and b from column 0.
  for (int i = 0; i < static_cast<int>(names.size()); ++i) order[names[static_cast<std::size_t>(i)]] = i;
  Json rows = Json::array();
  for (;;) {
    auto row = stmt->step();
    if (!row) return err(std::move(row.error()));
    if (!*row) break;
    Json object = Json::object();
    for (const auto& [name, i] : order) object[name] = column_json(stmt->raw(), i);
    rows.push_back(std::move(object));
    if (first_only) break;
  }
  return rows;
}

Result<Bytes, DesktopError> query_rows_text(Connection& conn, std::string_view sql, const Json& params,
                                            bool first_only) {
  auto stmt = bound_query(conn, sql, params);
  if (!stmt) return err(std::move(stmt.error()));
  RowWriter writer(stmt->column_names());
  Bytes out;
  if (!first_only) out.push_back('[');
  bool any = false;
  for (;;) {
    auto row = stmt->step();
    if (!row) return err(std::move(row.error()));
    if (!*row) break;
    if (any) out.push_back(',');
    writer.append_row(stmt->raw(), out);
    if (first_only) return out;
    // Room for many rows like the first, so a long answer is not copied at
    // every doubling; the pages it never writes are never touched.
    if (!any) out.reserve(std::min<std::size_t>(out.size() * 65536, kAnswerReserveCap));
    any = true;
  }
  // Reached with first_only only when no row came back.
  if (first_only) return Bytes{'n', 'u', 'l', 'l'};
  out.push_back(']');
  // An answer is wiped over its whole block once sent: room the rows left empty would be written
  // (up to 64 MiB for one short row) only to be wiped. The answer moves to a block of its size.
  if (out.capacity() > 2 * out.size()) {
    Bytes exact(out.begin(), out.end());
    secure_wipe(out.data(), out.size());
    out = std::move(exact);
  }
  return out;
}

Result<Json, DesktopError> db_run_body(DbRecord& db, std::string_view sql, const Json& params) {
  // Staged parameters are resolved before prepare, so here a missing staged file is reported ahead
  // of an error in the SQL, unlike in bound_query.
  if (!db.import) return err(DesktopError::read_only());
  // The mapped staged files outlive the statement that reads them.
  std::vector<StagedText> used;
  used.reserve(params.size());
  std::vector<SqlValue> values;
  values.reserve(params.size());
  for (const auto& p : params) {
    auto v = staged_file_param(p, db.dir, used);
    if (!v) return err(std::move(v.error()));
    values.push_back(std::move(*v));
  }
  auto stmt = db.import->prepare(sql);
  if (!stmt) return err(std::move(stmt.error()));
  if (auto bound = stmt->bind_all(values); !bound) return err(std::move(bound.error()));
  // Plain strings were copied by SQLite when bound, and borrowed text points into used, so the
  // values vector can be dropped.
  values.clear();
  // Only one step is taken; a statement that yields a row is refused rather than read.
  auto row = stmt->step();
  if (!row) return err(std::move(row.error()));
  // The reset runs before the row check, so the statement is reset either way. A returned row is
  // reported ahead of a reset error.
  auto reset = stmt->reset();
  if (*row) return err(DesktopError::sqlite("Execute returned results - did you mean to call query?"));
  if (!reset) return err(std::move(reset.error()));
  // Read straight after the statement, before any file check, so the counts belong to this
  // statement.
  std::uint64_t changes = db.import->changes();
  // Any staged file that changed while it was bound fails the call after the statement has already
  // taken effect. The files stay in place.
  for (const auto& staged : used)
    if (auto same = staged.check_unchanged(); !same) return err(std::move(same.error()));
  // Only a statement that took effect consumes its staged files; after a
  // failure they stay so the page can bind them again.
  for (const auto& staged : used) remove_file(staged.path());
  Json result = Json::object();
  result["lastInsertRowId"] = db.import->last_insert_rowid();
  result["changes"] = changes;
  return result;
}

Result<void, DesktopError> db_exec_body(DbRecord& db, std::string_view sql) {
  if (!db.import) return err(DesktopError::read_only());
  return db.import->exec_batch(sql);
}

// The action name is checked before the connection, so an unknown action is reported even on a
// read-only record.
Result<void, DesktopError> db_transaction_sql(DbRecord& db, std::string_view action) {
  const char* sql = nullptr;
  if (action == "begin") sql = "BEGIN;";
  else if (action == "commit") sql = "COMMIT;";
  else if (action == "rollback") sql = "ROLLBACK;";
  else return err(DesktopError::sqlite("Unknown transaction action " + std::string(action)));
  if (!db.import) return err(DesktopError::read_only());
  return db.import->exec_batch(sql);
}

}  // namespace corvinhall::vault

#pragma once
// The page's SQL on the vault: parameters from JSON, rows to JSON, the
// staged-file parameter, and the bodies of the query and write commands.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/encoding.h"
#include "support/json.h"
#include "support/result.h"
#include "vault/db_record.h"
#include "vault/desktop_error.h"
#include "vault/import_staging.h"
#include "vault/sqlite_db.h"

namespace corvinhall::vault {

inline constexpr const char* kOnlyScalars = "Only null, numbers, strings and booleans can be bound";

// null, booleans (1/0), numbers (integers that fit 64 bits as integers, the
// rest as doubles) and strings; arrays and objects are refused.
Result<SqlValue, DesktopError> json_to_sql(const Json& value);
// As json_to_sql, but {"stagedFile": name} binds the text of that staged file
// where it lies; the mapped file is kept in `used`, which must outlive the binding.
Result<SqlValue, DesktopError> staged_file_param(const Json& value, const std::filesystem::path& data_dir,
                                                 std::vector<StagedText>& used);

// Row objects keyed by column name (members in byte order; of two equal
// names the later column wins). With `first_only` it stops after one row.
Result<Json, DesktopError> query_rows_json(Connection& conn, std::string_view sql, const Json& params, bool first_only);
// The same answer written as JSON text straight from the columns: an array
// of row objects, or with `first_only` the first row object or null.
Result<Bytes, DesktopError> query_rows_text(Connection& conn, std::string_view sql, const Json& params,
                                            bool first_only);
// {"lastInsertRowId", "changes"}; staged files bound are deleted only after success.
Result<Json, DesktopError> db_run_body(DbRecord& db, std::string_view sql, const Json& params);
Result<void, DesktopError> db_exec_body(DbRecord& db, std::string_view sql);
Result<void, DesktopError> db_transaction_sql(DbRecord& db, std::string_view action);

}  // namespace corvinhall::vault

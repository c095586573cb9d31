/*
 * Tests Connection::exec_batch on an in-memory database with text that holds several statements,
 * some with identical text. Each occurrence must run in order and see the writes of the statements
 * before it. The first failure ends the batch while earlier writes stay. No prepared statement may
 * remain afterwards. A second test checks that an error from a repeated statement carries the same
 * message as that statement failing on a fresh connection.
 */
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <string>
#include <vector>

#include "vault/sqlite_db.h"

using corvinhall::vault::Connection;

namespace {

Connection memory_db() {
  // Each call opens a separate, empty ":memory:" database.
  auto c = Connection::open(":memory:", Connection::Mode::ReadWriteCreate);
  EXPECT_TRUE(c.ok());
  return std::move(*c);
}

// The rows of t, in order, as text.
std::vector<std::string> rows(Connection& c) {
  std::vector<std::string> out;
  // quote() renders each value as an SQL literal, so an integer 1 reads "1". rowid order is
  // insertion order here.
  auto stmt = c.prepare("SELECT quote(a) FROM t ORDER BY rowid");
  EXPECT_TRUE(stmt.ok());
  while (true) {
    auto row = stmt->step();
    EXPECT_TRUE(row.ok());
    // step yields false once no rows are left.
    if (!row.ok() || !*row) break;
    out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), 0)));
  }
  return out;
}

}  // namespace

// A batch that repeats a statement runs it each time, as if each were prepared anew.
TEST(ExecBatch, RepeatedStatementsRunEachTime) {
  struct Case {
    const char* name;
    std::string sql;
    bool ok;
    std::vector<std::string> rows;
  };
  // In the comment case, "-- x;" hides its semicolon. The first statement ends at the ";" on the
  // next line, and the last insert adds two rows, (2) and (3), giving 2, 2, 3.
  const std::vector<Case> cases = {
      {"the same insert three times",
       "INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (1);\nINSERT INTO t VALUES (1);",
       true,
       {"1", "1", "1"}},
      {"a repeated text followed by a longer one it begins",
       "INSERT INTO t VALUES (1);INSERT INTO t VALUES (1);INSERT INTO t VALUES (12);",
       true,
       {"1", "1", "12"}},
      {"a last statement without its semicolon", "INSERT INTO t VALUES (1);INSERT INTO t VALUES (1)", true, {"1", "1"}},
      {"a semicolon in a comment ends no statement",
       "INSERT INTO t VALUES (2) -- x;\n;INSERT INTO t VALUES (2) -- x;\n, (3);",
       true,
       {"2", "2", "3"}},
      {"a repeated statement sees what the ones before it wrote",
       "CREATE TEMP TABLE at (n);INSERT INTO at VALUES (0);"
       "UPDATE at SET n = n + 1;INSERT INTO t SELECT n FROM at;UPDATE at SET n = n + 1;INSERT INTO t SELECT n FROM at;",
       true,
       {"1", "2"}},
      {"a schema change between two runs of one text",
       "INSERT INTO t (a) VALUES (1);ALTER TABLE t ADD COLUMN b;INSERT INTO t (a) VALUES (1);",
       true,
       {"1", "1"}},
      {"a schema change that makes the second run of a text wrong",
       "INSERT INTO t VALUES (1);ALTER TABLE t ADD COLUMN b;INSERT INTO t VALUES (1);",
       false,
       {"1"}},
      {"savepoints taken and released again",
       "SAVEPOINT s;INSERT INTO t VALUES (1);RELEASE s;SAVEPOINT s;INSERT INTO t VALUES (1);ROLLBACK TO s;RELEASE s;",
       true,
       {"1"}},
      {"a repeated statement that fails the second time ends the batch",
       "INSERT INTO u VALUES (1);INSERT INTO t VALUES (5);INSERT INTO u VALUES (1);INSERT INTO t VALUES (6);",
       false,
       {"5"}},
  };
  for (const auto& k : cases) {
    Connection c = memory_db();
    // Table u has a UNIQUE column, so inserting the same key twice fails.
    ASSERT_TRUE(c.exec_batch("CREATE TABLE t (a); CREATE TABLE u (k UNIQUE);").ok());
    auto result = c.exec_batch(k.sql);
    EXPECT_EQ(result.ok(), k.ok) << k.name;
    // In the failing ALTER case, t has two columns by the third statement, so the one-value insert
    // fails and only the first row stays.
    EXPECT_EQ(rows(c), k.rows) << k.name;
    // Nothing of the batch stays prepared: the connection can still change its schema and close.
    EXPECT_TRUE(c.exec_batch("DROP TABLE t;").ok()) << k.name;
    // sqlite3_next_stmt with a null argument returns the connection's first prepared statement.
    // Null means none is left open.
    EXPECT_EQ(sqlite3_next_stmt(c.raw(), nullptr), nullptr) << k.name;
  }
}

// The failure of a reused statement reads as the failure of that statement.
TEST(ExecBatch, ReusedStatementFailureNamesIt) {
  Connection c = memory_db();
  ASSERT_TRUE(c.exec_batch("CREATE TABLE u (k UNIQUE);").ok());
  auto result = c.exec_batch("INSERT INTO u VALUES (1);INSERT INTO u VALUES (1);");
  ASSERT_FALSE(result.ok());
  auto fresh = memory_db();
  ASSERT_TRUE(fresh.exec_batch("CREATE TABLE u (k UNIQUE);INSERT INTO u VALUES (1);").ok());
  // The same insert fails on its first run here, giving the message a repeated statement's failure
  // must match.
  auto expected = fresh.exec_batch("INSERT INTO u VALUES (1);");
  ASSERT_FALSE(expected.ok());
  EXPECT_EQ(result.error().message(), expected.error().message());
}

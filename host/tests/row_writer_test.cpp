// The row answers written straight into text must be byte for byte the
// answers the document tree gave: same member order, numbers, Base64 and
// lossy text.
#include "vault/row_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "app/ipc_gateway.h"
#include "support/text.h"
#include "support/utf8_check.h"
#include "vault/queries.h"
#include "vault_fixture.h"

namespace corvinhall {
namespace {

using vault::Connection;

std::string tree_text(Connection& c, const std::string& sql, const Json& params, bool first_only) {
  auto rows = vault::query_rows_json(c, sql, params, first_only);
  EXPECT_TRUE(rows.ok()) << sql;
  if (!rows) return {};
  // What the commands answered before: the first row or null, else the list, serialised as the gateway does.
  Json value = first_only ? (rows->empty() ? Json(nullptr) : (*rows)[0]) : *rows;
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string written_text(Connection& c, const std::string& sql, const Json& params, bool first_only) {
  auto rows = vault::query_rows_text(c, sql, params, first_only);
  EXPECT_TRUE(rows.ok()) << sql;
  return rows ? std::string(rows->begin(), rows->end()) : std::string();
}

Connection memory_db() {
  auto c = Connection::open(":memory:", Connection::Mode::ReadWriteCreate);
  EXPECT_TRUE(c.ok());
  return std::move(*c);
}

// An answer's block is wiped whole after it is sent: one that kept the room reserved for many rows
// would have megabytes written for a few hundred bytes of answer.
TEST(RowWriter, AnswersKeepNoMoreRoomThanTheirSize) {
  Connection c = memory_db();
  ASSERT_TRUE(c.exec_batch("CREATE TABLE t (id INTEGER, label TEXT)").ok());
  for (int rows : {1, 2, 1000, 100000}) {
    ASSERT_TRUE(c.exec_batch("DELETE FROM t").ok());
    ASSERT_TRUE(c.exec_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                             std::to_string(rows) + ") INSERT INTO t SELECT i, printf('row %08d', i) FROM n")
                    .ok());
    auto answer = vault::query_rows_text(c, "SELECT * FROM t ORDER BY id", Json::array(), false);
    ASSERT_TRUE(answer.ok()) << rows;
    EXPECT_LE(answer->capacity(), 2 * answer->size()) << rows << " rows";
    EXPECT_EQ(written_text(c, "SELECT * FROM t ORDER BY id", Json::array(), false),
              tree_text(c, "SELECT * FROM t ORDER BY id", Json::array(), false))
        << rows << " rows";
  }
}

TEST(RowWriter, SameTextAsTheDocumentTree) {
  Connection c = memory_db();
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string sql;
    Json params;
  };
  const Case cases[] = {
      // Member order and repeated names.
      {"SELECT 1 AS b, 2 AS a, 3 AS B, 4 AS \"\", 5 AS \"é\", 6 AS \"a\"\"q\", 7 AS \"tab\tnl\nend\"", {}},
      {"SELECT 1 AS x, 2 AS x, 3 AS y, 4 AS x", {}},
      {"SELECT 1, 'a' || 'b', NULL, x'00'", {}},
      // Integers, also at both ends of 64 bits.
      {"SELECT 0 AS z, -1 AS m, 9223372036854775807 AS max, -9223372036854775808 AS min, ? AS p, ? AS q",
       {std::numeric_limits<std::int64_t>::max() - 1, std::numeric_limits<std::int64_t>::min() + 1}},
      // Reals: signed zero, non-finite, tiny, huge, and the forms between fixed and exponent notation.
      {"SELECT ? AS a, ? AS b, ? AS c, ? AS d, ? AS e, ? AS f, ? AS g, ? AS h",
       {-0.0, 0.0, 1.0, -1.5, 0.1 + 0.2, 1e21, 1e-7, 123456789012345678.0}},
      {"SELECT ? AS a, ? AS b, ? AS c, ? AS d, ? AS e, ? AS f",
       {5e-324, std::numeric_limits<double>::max(), std::numeric_limits<double>::min(), 1e15, 1e16, 1e-5}},
      {"SELECT 9e999 AS inf, -9e999 AS ninf, 0.0/0.0 AS nan, ? AS i, ? AS n", {inf, nan}},
      {"SELECT ? AS big, ? AS neg", {18446744073709551615ULL, -1e300}},
      // Text: escapes, every control character, DEL and the quote and slash forms.
      {"SELECT ? AS t", {std::string("q\" b\\ s/ \x7f end")}},
      {"SELECT char(0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32) AS c",
       {}},
      {"SELECT 'a' || char(0) || 'b' AS nul, '' AS empty, 'é€😀' AS wide", {}},
      // Ill-formed UTF-8: each maximal subpart becomes one U+FFFD.
      {"SELECT CAST(x'61ff62' AS TEXT) AS a, CAST(x'e282' AS TEXT) AS b, CAST(x'f0908041' AS TEXT) AS c,"
       " CAST(x'80' AS TEXT) AS d, CAST(x'c080' AS TEXT) AS e, CAST(x'eda080' AS TEXT) AS f,"
       " CAST(x'f4908080' AS TEXT) AS g, CAST(x'e0a0' AS TEXT) AS h, CAST(x'c2' AS TEXT) AS i,"
       " CAST(x'f8888080' AS TEXT) AS j, CAST(x'22e2829c5c' AS TEXT) AS k, CAST(x'0aff0a' AS TEXT) AS l",
       {}},
      // Blobs: empty, each padding length, bytes above 127.
      {"SELECT x'' AS e, x'00' AS one, x'00ff' AS two, x'00ff10' AS three, x'fbff' AS high, zeroblob(5) AS z", {}},
      // One column holding each storage class in turn.
      {"SELECT 1 AS v UNION ALL SELECT 1.5 UNION ALL SELECT 'x' UNION ALL SELECT x'01' UNION ALL SELECT NULL", {}},
      {"SELECT 1 AS v WHERE 0", {}},
  };
  for (const auto& c_ : cases) {
    for (bool first : {false, true}) {
      EXPECT_EQ(written_text(c, c_.sql, c_.params, first), tree_text(c, c_.sql, c_.params, first))
          << c_.sql << (first ? " (first)" : "");
    }
  }
}

TEST(RowWriter, SameTextOnRandomRows) {
  Connection c = memory_db();
  ASSERT_TRUE(c.exec_batch("CREATE TABLE t (a, b, c)").ok());
  std::mt19937_64 rng(11);
  auto random_value = [&]() -> std::string {
    switch (rng() % 5) {
      case 0: return std::to_string(static_cast<std::int64_t>(rng()));
      case 1:
        return std::to_string(static_cast<double>(rng() % 100000) / 7.0) + "e" + std::to_string(int(rng() % 40) - 20);
      case 2: {
        std::string hex;
        for (int i = 0, n = 2 * int(rng() % 12); i < n; ++i) hex += "0123456789abcdef"[rng() % 16];
        // Random bytes as a blob, or as text that is mostly not UTF-8.
        return rng() % 2 ? "x'" + hex + "'" : "CAST(x'" + hex + "' AS TEXT)";
      }
      case 3: return "NULL";
      default: return "'plain text " + std::to_string(rng() % 1000) + "'";
    }
  };
  for (int i = 0; i < 500; ++i) {
    std::string row = random_value() + ", " + random_value() + ", " + random_value();
    ASSERT_TRUE(c.exec_batch("INSERT INTO t VALUES (" + row + ")").ok()) << row;
  }
  EXPECT_EQ(written_text(c, "SELECT c AS a, a AS c, b FROM t", Json::array(), false),
            tree_text(c, "SELECT c AS a, a AS c, b FROM t", Json::array(), false));
}

TEST(RowWriter, TextPassesThroughValidAndReplacesLikeTheLossyDecoder) {
  // Every one- and two-byte string, and three-byte strings from the lead bytes that matter.
  std::vector<std::string> inputs;
  for (int a = 0; a < 256; ++a) {
    inputs.push_back(std::string(1, char(a)));
    for (int b = 0; b < 256; ++b) inputs.push_back({char(a), char(b)});
  }
  for (int a : {0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5})
    for (int b = 0x70; b < 0xd0; ++b)
      for (int d : {0x41, 0x80, 0xbf, 0xc0}) inputs.push_back({char(a), char(b), char(0x80), char(d)});
  for (const auto& s : inputs) {
    Bytes bytes;
    vault::append_json_text(bytes, s);
    std::string out(bytes.begin(), bytes.end());
    ASSERT_EQ(out, Json(utf8_lossy(s)).dump(-1, ' ', false, Json::error_handler_t::strict)) << Json(utf8_lossy(s));
    ASSERT_EQ(utf8_valid(s), utf8_lossy(s) == s) << Json(utf8_lossy(s));
  }
}

TEST(RowWriter, EscapesAtEveryPlaceInAWord) {
  // The eight-byte step must not skip a byte to escape or replace at any position.
  const std::vector<std::string> specials = {"\"",   "\\",   "\n",   "\x1f",     std::string(1, '\0'),
                                             "\x7f", "\x80", "\xff", "\xc3\xa9", "\xe2\x82"};
  for (const auto& special : specials) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::string s(20, 'a');
      s.replace(at, 1, special);
      Bytes bytes;
      vault::append_json_text(bytes, s);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), Json(utf8_lossy(s)).dump())
          << Json(utf8_lossy(s)) << " at " << at;
    }
  }
}

TEST(RowWriter, ValidationCrossesWordBoundaries) {
  // The eight-byte ASCII step must not skip a bad byte at any position.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string s(20, 'a');
    s[at] = '\xff';
    EXPECT_FALSE(utf8_valid(s)) << at;
    s[at] = '\xc3';
    if (at + 1 < s.size()) {
      s[at + 1] = '\xa9';
      EXPECT_TRUE(utf8_valid(s)) << at;
    } else {
      EXPECT_FALSE(utf8_valid(s)) << "cut at the end";
    }
  }
}

TEST(RowWriter, CommandsAnswerTheTextThroughTheGateway) {
  testing::Host h;
  h.ok("db_import_begin", {{"snapshotFor", nullptr}});
  h.exec("CREATE TABLE t (id INTEGER, v)");
  h.run_sql("INSERT INTO t VALUES (1, ?)", {-0.0});
  h.run_sql("INSERT INTO t VALUES (2, 'x')");
  auto r = h.raw_reply("db_all", testing::query("SELECT v, id FROM t ORDER BY id"));
  IpcResponse response = reply_to_response(r);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, "application/json");
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), R"([{"id":1,"v":-0.0},{"id":2,"v":"x"}])");
  r = h.raw_reply("db_first", testing::query("SELECT v FROM t WHERE id = 3"));
  response = reply_to_response(r);
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "null");
  r = h.raw_reply("db_first", testing::query("SELECT v FROM t ORDER BY id DESC"));
  response = reply_to_response(r);
  EXPECT_EQ(std::string(response.body.begin(), response.body.end()), R"({"v":"x"})");
}

}  // namespace
}  // namespace corvinhall

/*
 * Writes query answers as JSON text straight into a byte buffer. append_json_text escapes strings:
 * it skips plain ASCII eight bytes at a time and passes valid UTF-8 through. Copies are made only
 * when an escape or a replacement is needed, or at the end. append_json_number gives doubles the
 * JSON library's shortest form. RowWriter works out the sorted, already quoted member keys once
 * per statement, and append_row then writes each row's columns by their SQLite type.
 */
#include "vault/row_writer.h"

#include <sqlcipher/sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>

#include "support/encoding.h"
#include "support/json.h"
#include "support/utf8_check.h"

namespace corvinhall::vault {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes copied as they are: printable ASCII but the quote and the backslash.
constexpr bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Whether eight bytes are all plain ASCII, tested at once.
bool plain_word(const char* p) {
  // Each constant repeats one byte value across all eight lanes of the word.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  std::uint64_t w;
  // memcpy loads the eight bytes without any alignment requirement on p.
  std::memcpy(&w, p, 8);
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // The terms flag a set high bit, bytes below 0x20 (subtracting 0x20 borrows into the high bit,
  // and ~w drops bytes already at 0x80 or above), a quote and a backslash (zero lanes after XOR).
  // Borrows only flag lanes above one already flagged, so the word is zero exactly when all eight
  // bytes are plain.
  std::uint64_t special =
      (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'));
  return special == 0;
}

void put(Bytes& out, std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  out.insert(out.end(), p, p + s.size());
}

void put(Bytes& out, char c) { out.push_back(static_cast<std::uint8_t>(c)); }

void append_escape(Bytes& out, unsigned char c) {
  switch (c) {
    case '"': put(out, "\\\""); return;
    case '\\': put(out, "\\\\"); return;
    case '\b': put(out, "\\b"); return;
    case '\t': put(out, "\\t"); return;
    case '\n': put(out, "\\n"); return;
    case '\f': put(out, "\\f"); return;
    case '\r': put(out, "\\r"); return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      put(out, std::string_view(u, 6));
    }
  }
}

}  // namespace

void append_json_text(Bytes& out, std::string_view text) {
  put(out, '"');
  const std::size_t n = text.size();
  // Plain bytes and valid UTF-8 sequences only advance i. The pending run from here is copied in
  // one piece when an escape or a replacement interrupts it, or at the end.
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && plain_word(text.data() + i)) {
      i += 8;
      continue;
    }
    auto c = static_cast<unsigned char>(text[i]);
    if (plain_ascii(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A positive result is the length of a valid sequence, which is kept as it is. A negative
      // result is the count of ill-formed bytes, which are replaced together by one replacement
      // character.
      std::ptrdiff_t length = utf8_sequence_at(text, i);
      if (length > 0) {
        i += static_cast<std::size_t>(length);
        continue;
      }
      put(out, text.substr(run, i - run));
      put(out, kReplacement);
      i += static_cast<std::size_t>(-length);
      run = i;
      continue;
    }
    put(out, text.substr(run, i - run));
    append_escape(out, c);
    run = ++i;
  }
  put(out, text.substr(run));
  put(out, '"');
}

void append_json_number(Bytes& out, double value) {
  if (!std::isfinite(value)) {
    put(out, "null");
    return;
  }
  // The JSON library's own shortest form, so these answers print numbers as all others do.
  char buffer[64];
  // The 64-byte buffer is ample for the longest shortest-form double this produces.
  char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
  put(out, std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

RowWriter::RowWriter(const std::vector<std::string>& names) {
  std::map<std::string, int> order;
  // A later column overwrites an earlier one of the same name, the same rule as query_rows_json.
  for (int i = 0; i < static_cast<int>(names.size()); ++i) order[names[static_cast<std::size_t>(i)]] = i;
  members_.reserve(order.size());
  for (const auto& [name, column] : order)
    members_.push_back({Json(name).dump(-1, ' ', false, Json::error_handler_t::replace) + ":", column});
}

void RowWriter::append_row(sqlite3_stmt* stmt, Bytes& out) const {
  put(out, '{');
  bool first = true;
  for (const auto& m : members_) {
    if (!first) put(out, ',');
    first = false;
    put(out, m.key);
    const int i = m.column;
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_INTEGER: {
        // 24 bytes hold any int64, the longest being -9223372036854775808 at 20 characters.
        char buffer[24];
        auto r =
            std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
        put(out, std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer)));
        break;
      }
      case SQLITE_FLOAT: append_json_number(out, sqlite3_column_double(stmt, i)); break;
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        // A null text pointer is written as "", matching column_json.
        append_json_text(out, p != nullptr ? std::string_view(p, n) : std::string_view());
        break;
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, i));
        auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        put(out, '"');
        if (p != nullptr) put(out, base64_encode(ByteView(p, n)));
        put(out, '"');
        break;
      }
      // NULL, and any type not handled above, is written as null.
      default: put(out, "null");
    }
  }
  put(out, '}');
}

}  // namespace corvinhall::vault

// Column values between the drivers and entity::Row: the stored time text, and values
// converted to the declared type of their column.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/db/dialect.h"
#include "lib/entity/row.h"
#include "lib/entity/table.h"

namespace db::values {

// The text with each "?" outside quoted identifiers and literals replaced by mark(n, out)
// for the n-th mark. A doubled quote closes and reopens the quote: the same result.
template <class Mark>
std::string ReplaceMarks(const std::string& text, Mark mark) {
  std::string out;
  out.reserve(text.size() + 16);
  char quote = 0;
  size_t n = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) quote = 0;
      out.push_back(c);
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      out.push_back(c);
    } else if (c == '?') {
      mark(n++, out);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The order in which the columns of a result go into each of its rows: by name, so that
// each value is appended at the end of the row's map (no search, no rebalancing walk), and
// each name once: with `last_wins` the later of two columns of one name, else the first.
// Columns not `kept` are left out.
// Names are texts or views (defined for std::string and std::string_view).
template <class Name>
std::vector<int> RowOrder(const std::vector<Name>& names, const std::vector<bool>& kept, bool last_wins);

// A stored double as a value: NaN and infinities, which no answer can carry, read as null
// (a database may hold one written by hand or by an old version).
entity::Value StoredDouble(double d);

// The text a time is stored as: local wall-clock time, the form the filters compare with.
std::string TimeText(const entity::Time& t);

// Reads a stored time text or a database's date form, in local time.
std::optional<entity::Time> ParseTimeText(const std::string& s);

// A number of any kind (or its text) as an integer; 0 when it is none.
int64_t AsInt(const entity::Value& v);

// The value converted to the declared type of its column.
entity::Value Typed(entity::Value v, entity::ColumnType type);

// A value bound for a column of the record type; with `bytes_as_hex` (the engine's rules
// say so) bytes go as the hex text of bytea ("\\x00ff").
entity::Value Stored(bool bytes_as_hex, const entity::TableDesc* type, std::string_view column, entity::Value v);

// Bytes read from PostgreSQL, which answers bytea in its hex text form.
entity::Value FromPostgresBytes(entity::Value v);

}  // namespace db::values

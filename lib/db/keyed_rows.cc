// Rows of one column set written by their keys (Client::UpdateRows).
#include <algorithm>
#include <string>

#include "lib/db/client_impl.h"
#include "lib/db/values.h"

namespace db {

// Values lie flat, each row's key first and then one value per column: with columns temp and count
// the width is 3, so the second row's key sits at index 3. Every row goes out as its own Update
// call.
void SimpleClient::UpdateRows(const ctx::Context& c, std::string_view project, std::string_view table,
                              const KeyedRows& rows) {
  const size_t width = rows.columns.size() + 1;
  for (size_t at = 0; at + width <= rows.values.size(); at += width) {
    entity::Row row;
    for (size_t i = 0; i < rows.columns.size(); ++i) row.Set(rows.columns[i], rows.values[at + 1 + i]);
    Update(c, project, table, rows.values[at], Record{std::move(row)});
  }
}

namespace detail {

void ClientImpl::UpdateRows(const ctx::Context&, std::string_view project, std::string_view table,
                            const KeyedRows& rows) {
  // Without columns the SET list would be empty, which is not valid SQL.
  if (rows.columns.empty()) return;
  const size_t width = rows.columns.size() + 1;
  const size_t count = rows.size();
  if (count == 0) return;
  const std::string quoted = Table(project, table);
  const bool hex = rules_.binds_bytes_as_hex();
  const auto bound = [&](size_t value) {
    return values::Stored(hex, nullptr, {}, rows.values[value]);
  };
  if (const size_t per = rules_.joined_update_rows(width); per > 1) {
    Sql sql;
    for (size_t from = 0; from < count; from += per) {
      const size_t n = std::min(per, count - from);
      // The text depends only on the number of rows, so it is rebuilt just for the first chunk and
      // a shorter last one: 1203 rows at 500 per statement give chunks of 500, 500 and 203, and
      // the second reuses the first's text.
      if (from == 0 || n != per) sql.text = rules_.JoinedUpdateText(quoted, rows.key, rows.columns, n);
      sql.params.clear();
      for (size_t v = from * width; v < (from + n) * width; ++v) sql.params.push_back(bound(v));
      Write(sql);
    }
    return;
  }
  // One statement, prepared once and bound for every row: the columns, then the key.
  Sql sql{"UPDATE " + quoted + " SET ", {}};
  for (size_t i = 0; i < rows.columns.size(); ++i) {
    sql.text += (i ? "," : "") + GetField(rows.columns[i]) + " = ?";
  }
  sql.text += " WHERE " + GetField(rows.key) + " = ?";
  sql.params.resize(width);
  for (size_t at = 0; at < rows.values.size(); at += width) {
    // The key leads in the values but its placeholder comes last, so value i binds at i - 1 and
    // the key at width - 1.
    for (size_t i = 1; i < width; ++i) sql.params[i - 1] = bound(at + i);
    sql.params[width - 1] = bound(at);
    Write(sql);
  }
}

}  // namespace detail
}  // namespace db

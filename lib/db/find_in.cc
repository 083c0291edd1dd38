/*
 * Puts the values as one JSON array under the column's name in a filter, sorts by id and moves the
 * rows out of the Holder that FindFilter fills; an empty list returns before the client is used.
 */
#include "lib/db/find_in.h"

#include "lib/db/client.h"

namespace db {

std::vector<entity::Row> FindIn(Client& db, const ctx::Context& c, std::string_view project, std::string_view table,
                                const entity::TableDesc& type, std::string_view column,
                                const std::vector<std::string>& values, json::object projection) {
  if (values.empty()) return {};
  json::array list;
  list.reserve(values.size());
  for (const auto& v : values) list.emplace_back(v);
  Holder h{{}, &type};
  QueryOption q;
  q.filter[column] = std::move(list);
  q.sort = {{"id", 1}};
  q.project = std::move(projection);
  db.FindFilter(c, project, table, std::move(q), &h);
  return std::move(h.rows);
}

}  // namespace db

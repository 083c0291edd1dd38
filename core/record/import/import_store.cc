/*
 * Queries a table for just the "id" of the rows a filter matches, serving both the relation
 * lookups and the updates by matching fields.
 */
#include "core/record/import/import_store.h"

#include <utility>
#include <variant>

#include "lib/db/client.h"

namespace record::import::store {

std::vector<std::string> MatchingIds(const ctx::Context& c, const std::string& project, db::Client& db,
                                     const std::string& table, json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  q.project = json::object{{"id", 1}};
  db::Holder h;
  db.FindFilter(c, project, table, std::move(q), &h);
  std::vector<std::string> ids;
  for (const auto& row : h.rows) {
    // An id stored as anything but text is skipped, so the list may be shorter than the rows
    // found.
    if (const auto* id = std::get_if<std::string>(&row.Get("id"))) ids.push_back(*id);
  }
  return ids;
}

}  // namespace record::import::store

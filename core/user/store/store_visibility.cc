/*
 * Reads a model document, the record ids of a table and one text field of chosen records, each
 * with a single filtered query through the client. The functions are independent and hold no
 * state; a caller can feed the ids from ReadRecordIds into ReadRecordTexts.
 */
#include "core/user/store/store_visibility.h"

#include <utility>

#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace user::store {

std::optional<json::object> ReadModel(db::Client& db, const ctx::Context& c, const std::string& project,
                                      const std::string& id) {
  db::QueryOption q;
  q.filter = json::object{{"id", id}};
  // The model table has a fixed description to read by; the record tables below are read without
  // one.
  db::Holder h{{}, &entity::TableSchema().Table()};
  db.FindFilter(c, project, "table", std::move(q), &h);
  if (h.rows.empty()) return std::nullopt;
  return entity::TableSchema().FromEntity(h.rows.front());
}

json::array ReadRecordIds(db::Client& db, const ctx::Context& c, const std::string& project,
                          const std::string& table) {
  db::QueryOption q;
  q.project = json::object{{"id", 1}};
  db::Holder h;
  db.FindFilter(c, project, table, std::move(q), &h);
  json::array ids;
  for (const auto& r : h.rows) {
    // Rows with a NULL id are left out, so the list can be shorter than the table.
    if (!r.IsNull("id")) ids.emplace_back(r.Text("id"));
  }
  return ids;
}

std::vector<std::string> ReadRecordTexts(db::Client& db, const ctx::Context& c, const std::string& project,
                                         const std::string& table, const json::array& ids,
                                         const std::string& field) {
  db::QueryOption q;
  q.filter = json::object{{"id", json::object{{"$in", ids}}}};
  q.project = json::object{{field, 1}};
  db::Holder h;
  db.FindFilter(c, project, table, std::move(q), &h);
  std::vector<std::string> out;
  out.reserve(h.rows.size());
  // One text per row found, duplicates included; the order need not be that of ids.
  for (const auto& r : h.rows) out.push_back(r.Text(field));
  return out;
}

}  // namespace user::store

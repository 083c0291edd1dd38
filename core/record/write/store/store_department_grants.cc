/*
 * Reads the grant columns of a department model's rows and writes changed setting texts back,
 * matching rows by id; the two calls share no state, and only the write opens a transaction.
 */
#include "core/record/write/store/store_department_grants.h"

#include "lib/db/client.h"

namespace record::write::store {

std::vector<entity::Row> ReadDepartmentGrants(db::Client& db, const ctx::Context& c, const std::string& project,
                                              const std::string& dept_model) {
  db::QueryOption q;
  q.project = json::object{{"id", 1}, {"tableSetting", 1}, {"tableDataSetting", 1}};
  db::Holder h;
  db.FindFilter(c, project, dept_model, std::move(q), &h);
  return std::move(h.rows);
}

void WriteDepartmentGrants(db::Client& db, const ctx::Context& c, const std::string& project,
                           const std::string& dept_model,
                           const std::vector<std::pair<std::string, std::string>>& data_settings) {
  db.Transaction([&](db::SimpleClient& tx) {
    for (const auto& [id, text] : data_settings) {
      entity::Row row;
      row.Set("tableDataSetting", text);
      db::QueryOption by_id;
      by_id.filter = json::object{{"id", id}};
      // No type goes with the row, only the one column to set. An id that matches no row changes
      // nothing, and this function does not report it.
      tx.UpdateMany(c, project, dept_model, std::move(by_id), db::Record{std::move(row), nullptr});
    }
  });
}

}  // namespace record::write::store

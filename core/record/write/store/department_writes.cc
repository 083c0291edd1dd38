/*
 * Writes what a department record implies for other rows: columns on the records it grants, and
 * the link rows between users and departments. The link statements belong to the department store;
 * this code gives the replace and the delete their transaction and handles their failures. Nothing
 * is kept between calls, so the methods need no set order.
 */
#include "core/record/write/store/department_writes.h"

#include "core/dept/reads.h"
#include "core/record/write/store.h"
#include "core/record/write/store/statements.h"
#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/steps.h"

namespace record::write::store {

void DepartmentWrites::WriteColumns(const ctx::Context& c, const std::string& project, const std::string& table,
                                    const std::vector<std::pair<std::string, json::object>>& updates) const {
  if (updates.empty()) return;
  // The wrapper sits around the whole transaction, so a failure of the transaction itself gets the
  // code just as one failing update does, and one failing row undoes the rows before it.
  errors::WithCode(errors::codes::kWriteFailed, [&] {
    layouts_.db().Transaction([&](db::SimpleClient& tx) {
      for (const auto& [id, columns] : updates) {
        db::Record r;
        for (const auto& [key, v] : columns) r.row.Set(key, LooseValue(v));
        tx.Update(c, project, table, db::Param(id), r);
      }
    });
  });
}

void DepartmentWrites::SaveUserDepts(const ctx::Context& c, const std::string& project,
                                     const std::vector<entity::Row>& rows) const {
  if (rows.empty()) return;
  dept::store::SaveRecordLinks(c, layouts_.db(), project, rows);
}

void DepartmentWrites::ReplaceUserDepts(const ctx::Context& c, const std::string& project, const std::string& dept_id,
                                        const std::string& table, const std::vector<entity::Row>& rows) const {
  const std::string_view name = entity::UserDept().TableName();
  const db::TableSpec kinds[] = {{name, &entity::UserDept().Table()}};
  // Made before the transaction opens, since creating a table inside one commits it early on
  // engines such as MySQL.
  layouts_.db().CreateTables(c, project, kinds);
  errors::WithCode(errors::codes::kWriteFailed, [&] {
    // Empty `rows` are passed on too, unlike in SaveUserDepts: the old links still have to go.
    layouts_.db().Transaction(
        [&](db::SimpleClient& tx) { dept::store::ReplaceRecordLinksByTx(c, tx, project, dept_id, table, rows); });
  });
}

void DepartmentWrites::DeleteUserDepts(const ctx::Context& c, const std::string& project, const std::string& dept_id,
                                       const std::string& table) const {
  try {
    layouts_.db().Transaction(
        [&](db::SimpleClient& tx) { dept::store::DeleteRecordLinksByTx(c, tx, project, dept_id, table); });
  } catch (...) {
    if (db::ReadsAsEmpty(layouts_.db(), project, std::current_exception())) return;  // no links were ever made
    Fail(std::current_exception());
  }
}

}  // namespace record::write::store

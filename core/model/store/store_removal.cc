// The removal of a model's identity: the id change of its row, the rows that name it in
// the link tables, its record table, and the record writes of the department clean-up.
#include "core/model/store/store_removal.h"

#include <functional>
#include <string>
#include <vector>

#include "core/model/store/store_support.h"
#include "core/system_variable/reads.h"
#include "lib/db/client.h"
#include "lib/db/write_repair.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace model::store {

namespace store_remove_detail {

void DeleteWhere(db::SimpleClient& tx, const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                 std::string_view column, const std::string& id) {
  db::QueryOption q;
  q.filter = support::Where(column, json::string(id));
  tx.DeleteFilter(c, project, kind.TableName(), std::move(q));
}

// One transaction; after a missing database or link table the link tables are created
// and it runs once more. Failures are 120020016 wrapping the cause.
void RunHealed(db::Client& db, const ctx::Context& c, std::string_view project,
               const std::vector<const entity::Schema*>& kinds, const std::function<void(db::SimpleClient&)>& fn) {
  const auto attempt = [&] {
    errors::WithCode(errors::codes::kWriteFailed, [&] {
      db.Transaction(fn);
    });
  };
  db::WriteRepairingOnce(db, c, project, kinds, db::RepairColumns::kNo, attempt);
}

}  // namespace store_remove_detail

using namespace store_remove_detail;

LinkRemoval::LinkRemoval(db::Client& db) : db_(db) {}

void LinkRemoval::ChangeModelID(const ctx::Context& c, std::string_view project, const std::string& old_id,
                                const std::string& new_id) {
  db::Record change;
  change.row.Set("id", new_id);
  errors::WithCode(errors::codes::kWriteFailed, [&] {
    db_.Transaction([&](db::SimpleClient& tx) { tx.Update(c, project, support::kTable, old_id, change); });
  });
}

void LinkRemoval::DeleteModelLinks(const ctx::Context& c, std::string_view project, const std::string& id,
                                   const ModelRemoval& removal,
                                   const std::function<void(db::SimpleClient&)>& linked) {
  std::vector<const entity::Schema*> kinds = {&entity::TableDashboard(), &entity::TableRelations(),
                                              &entity::TableRecord(), &entity::TableDataParent()};
  if (removal.focus) kinds.push_back(&entity::TableDataStatusFocus());
  if (removal.device) kinds.push_back(&entity::SystemVariableSchema());
  RunHealed(db_, c, project, kinds, [&](db::SimpleClient& tx) {
    // The record table first where DDL is transactional: whatever fails after it takes the
    // drop back with the rows.
    if (removal.table && db_.transactional_ddl()) tx.DropTable(project, id);
    if (removal.row) tx.DeleteByID(c, project, support::kTable, id);
    if (linked) linked(tx);
    DeleteWhere(tx, c, project, entity::TableRelations(), "tableId", id);
    if (removal.device) system_variable::store::DeleteVariableByTx(c, tx, project, id);
  });
  if (removal.table && !db_.transactional_ddl()) DropRecordTable(project, id);
}

void LinkRemoval::DropRecordTable(std::string_view project, const std::string& id) { db_.DropTable(project, id); }

std::vector<entity::Row> LinkRemoval::QueryRecords(const ctx::Context& c, std::string_view project,
                                                   const std::string& id,
                                                   const std::vector<std::string>& columns) const {
  db::QueryOption q;
  for (const auto& column : columns) q.project[column] = 1;
  db::Holder h;
  db_.FindFilter(c, project, id, std::move(q), &h);
  return std::move(h.rows);
}

void LinkRemoval::UpdateRecords(const std::function<void(db::SimpleClient&)>& writes) {
  errors::WithCode(errors::codes::kWriteFailed, [&] { db_.Transaction(writes); });
}

}  // namespace model::store

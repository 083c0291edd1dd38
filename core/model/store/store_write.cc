// The writes of a model row with its dashboard links and relations: one transaction, and
// after a missing database, table or column one repair and one more attempt.
#include "core/model/store/store.h"

#include <functional>
#include <string>
#include <vector>

#include "core/frame/errors.h"
#include "core/model/errors.h"
#include "core/model/store/store_support.h"
#include "lib/db/write_repair.h"
#include "lib/db/error_class.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace model::store {

namespace store_write_detail {

using support::kTable;
using support::kTableDashboard;
using support::kTableRelations;
using support::Where;

// Gives an empty string when `id` is absent or not a string, so callers get no error here and go
// on with an empty id.
std::string DefinitionID(const json::object& definition) {
  const json::value* id = definition.if_contains("id");
  return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

// Each record copies its row but only points at the kind's table description, so that description
// has to outlive the records.
std::vector<db::Record> Typed(const std::vector<entity::Row>& rows, const entity::Schema& kind) {
  std::vector<db::Record> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(db::Record{r, &kind.Table()});
  return out;
}

// A `dashboard` list in the definition (an empty one too) replaces the model's links.
void ReplaceDashboardLinks(db::SimpleClient& tx, const ctx::Context& c, std::string_view project,
                           const json::object& definition) {
  // Without a `dashboard` array the stored links stay as they are, so an update that leaves the
  // key out doesn't unlink anything.
  const json::value* list = definition.if_contains("dashboard");
  if (!list || !list->is_array()) return;
  const std::string id = DefinitionID(definition);
  db::QueryOption q;
  q.filter = Where("tableId", json::string(id));
  // The old links go before the new ones are read, in the same transaction: a blank id further
  // down throws out of it, and the delete doesn't stand on its own.
  tx.DeleteFilter(c, project, kTableDashboard, std::move(q));
  std::vector<entity::Row> links;
  for (const auto& entry : list->get_array()) {
    // An entry that isn't an object yields null here and is refused just like one with a missing,
    // non-string or empty id.
    const json::value* dashboard_id = entry.is_object() ? entry.get_object().if_contains("id") : nullptr;
    if (!dashboard_id || !dashboard_id->is_string() || dashboard_id->get_string().empty()) {
      throw errors::New400Response(model::codes::kBlankDashboardID, "画面id为空");
    }
    entity::Row link = entity::TableDashboard().NewRow();
    link.Set("tableId", id);
    link.Set("dashboardId", std::string(dashboard_id->get_string()));
    links.push_back(std::move(link));
  }
  // An empty list ends here with the delete already done, which is how a caller removes all links
  // of a model.
  if (links.empty()) return;
  auto records = Typed(links, entity::TableDashboard());
  tx.Create(c, project, kTableDashboard, &records);
}

// Inserts without deleting first, which suits a newly created model; ReplaceRelations clears the
// old rows before it calls this.
void InsertRelations(db::SimpleClient& tx, const ctx::Context& c, std::string_view project,
                     const std::vector<entity::Row>& relations) {
  if (relations.empty()) return;
  auto records = Typed(relations, entity::TableRelations());
  tx.Create(c, project, kTableRelations, &records);
}

// An update or replace that carries `schema` derives the model's relations anew.
void ReplaceRelations(db::SimpleClient& tx, const ctx::Context& c, std::string_view project,
                      const json::object& definition, const std::vector<entity::Row>& relations) {
  // Without `schema` the `relations` argument is ignored and the stored rows stay. With it, an
  // empty `relations` leaves the model with none.
  if (!definition.contains("schema")) return;
  db::QueryOption q;
  q.filter = Where("tableId", json::string(DefinitionID(definition)));
  tx.DeleteFilter(c, project, kTableRelations, std::move(q));
  InsertRelations(tx, c, project, relations);
}

// A value for one column: typed by the layout's member, else as the JSON value stands.
entity::Value ColumnValue(const entity::TableDesc& layout, std::string_view column, const json::value& v) {
  if (v.is_null()) return {};
  // The value is wrapped as a one-key object so that RowFromJson applies the same conversion as
  // for a whole row.
  if (layout.FindColumn(column)) return entity::RowFromJson(layout, json::object{{column, v}}).Get(column);
  if (v.is_string()) return std::string(v.get_string());
  if (v.is_bool()) return v.get_bool();
  // Tested before is_number, which also holds for integers: as a double, 9007199254740993 would
  // become 9007199254740992.
  if (v.is_int64()) return v.get_int64();
  if (v.is_number()) return v.to_number<double>();
  // Only arrays and objects get this far, and they are stored as their JSON text.
  return json::Marshal(v);
}

}  // namespace store_write_detail

using namespace store_write_detail;

// The common frame of the create, update and replace: it runs the migrations and then `tx` in one
// transaction, and turns failures into 400 responses. `tx` may run twice, so it must build its
// records afresh on each call and keep nothing from a failed attempt.
void TableSchema::RunWrap(const ctx::Context& c, std::string_view project, const layout::DynamicRow* row,
                          bool with_asset_table, const Migrations& migrations,
                          const std::function<void(db::SimpleClient&)>& tx) {
  // Checked before any database work, because the callbacks and the title error below dereference
  // `row` and its layout freely.
  if (row == nullptr || !row->layout) throw errors::New400Response(frame::codes::kNoRow, "");
  const auto attempt = [&] {
    const Migration* running = nullptr;  // a migration's failure answers its own code
    try {
      db_->Transaction([&](db::SimpleClient& t) {
        for (const Migration& m : migrations) {
          running = &m;
          // The migration gets a background context instead of `c`, so it isn't bound to the
          // caller's request.
          t.UpdateTable(ctx::Background(), project, m.table, *m.layout);
        }
        // Cleared before the row is written; otherwise a failed write would answer the last
        // migration's code, and a duplicate title would skip its own answer below.
        running = nullptr;
        tx(t);
      });
    } catch (...) {
      const std::exception_ptr err = std::current_exception();
      // Another write of the same title won the race past the title check.
      if (!running && db::IsDuplicateOn(err, entity::TableSchema().Table(), entity::kModelTitleIndex)) {
        throw errors::NewResponseWithField(400, "title", errors::codes::kNameTaken, json::object(), "名称[%s]已被占用",
                                           row->row.Text("title"));
      }
      throw errors::Wrap400Err(err, running ? running->code : errors::codes::kWriteFailed);
    }
  };
  // `table` itself is migrated by the model logic with the model's own layout.
  std::vector<const entity::Schema*> links;
  // Only CreateWrap asks for this table to be among those the repair covers.
  if (with_asset_table) links.push_back(&entity::TableRecord());
  links.push_back(&entity::TableDashboard());
  links.push_back(&entity::TableRelations());
  db::WriteRepairingOnce(*db_, c, project, links, db::RepairColumns::kYes, attempt);
}

void TableSchema::CreateWrap(const ctx::Context& c, std::string_view project, const layout::DynamicRow* row,
                             const json::object& definition, const std::vector<entity::Row>& relations,
                             const Migrations& migrations) {
  RunWrap(c, project, row, true, migrations, [&](db::SimpleClient& tx) {
    // The record borrows the layout pointer, so `row` must stay alive until RunWrap returns.
    std::vector<db::Record> records{db::Record{row->row, row->layout.get()}};
    tx.Create(c, project, kTable, &records);
    ReplaceDashboardLinks(tx, c, project, definition);
    InsertRelations(tx, c, project, relations);
  });
}

// Where DDL isn't transactional, a record table can remain although its model row was never
// committed; this removes it.
void TableSchema::DropLeftoverRecordTable(std::string_view project, const std::string& id) {
  if (TransactionalDDL()) return;  // a record table there commits with its model row
  db_->DropTable(project, id);
}

// `id` finds the stored row, while links, relations and cleared columns go by the id in
// `definition`. When a model is renamed from "a" to "b", the first update looks for "a" and the
// later steps use "b", so the row has to be written first.
void TableSchema::UpdateWrap(const ctx::Context& c, std::string_view project, const std::string& id,
                             const layout::DynamicRow* row, const json::object& definition,
                             const json::object& column_updates, const std::vector<entity::Row>& relations,
                             const Migrations& migrations) {
  RunWrap(c, project, row, false, migrations, [&](db::SimpleClient& tx) {
    tx.Update(c, project, kTable, id, db::Record{row->row, row->layout.get()});
    ReplaceDashboardLinks(tx, c, project, definition);
    ReplaceRelations(tx, c, project, definition, relations);
    // Leaves only the callback; the writes above still commit.
    if (column_updates.empty()) return;
    // A map of columns: every key is written, so a null clears its column.
    db::Record clear;
    for (const auto& [key, value] : column_updates) clear.row.Set(key, ColumnValue(*row->layout, key, value));
    // Gives a failure of this second update its own code, to tell it from a failure of the row
    // write.
    errors::WithCode(frame::codes::kClearFailed, [&] {
      tx.Update(c, project, kTable, DefinitionID(definition), clear);
    });
  });
}

// Follows the order of UpdateWrap but has no column step, so nulls are not written separately
// here.
void TableSchema::ReplaceWrap(const ctx::Context& c, std::string_view project, const std::string& id,
                              const layout::DynamicRow* row, const json::object& definition,
                              const std::vector<entity::Row>& relations, const Migrations& migrations) {
  RunWrap(c, project, row, false, migrations, [&](db::SimpleClient& tx) {
    tx.Replace(c, project, kTable, id, db::Record{row->row, row->layout.get()});
    ReplaceDashboardLinks(tx, c, project, definition);
    ReplaceRelations(tx, c, project, definition, relations);
  });
}

}  // namespace model::store

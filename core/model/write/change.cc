/*
 * Takes a change of a stored model from its checks to its follow-up work. CheckIdentity is run
 * first by the caller. WriteChange then builds the row and relations, lets the layout and
 * field-kind checks refuse, and hands everything to the store's wrap as one transaction.
 * FinishChange works after that write, comparing the stored model with the written definition to
 * decide on column drops, messages and role entries. MigrateRecordTables is reached from both, and
 * store.TransactionalDDL() decides which of them calls it.
 */
#include "core/model/store/store_kinds.h"
#include "core/model/write/change.h"

#include <exception>
#include <utility>

#include "core/model/errors.h"
#include "core/model/events/logic_events.h"
#include "core/model/write/dashboard_links.h"
#include "core/model/store/store_relations.h"
#include "core/model/store/store_writes.h"
#include "core/model/store/layout.h"
#include "lib/cache/table_cache.h"
#include "lib/errors/steps.h"

namespace model::logic::write_flow {

void CheckIdentity(const Deps& deps, const ctx::Context& c, const std::string& project, const std::string& id,
                   const std::string& title, const std::string& catalog_id, const std::string& old_id) {
  // A change that sends no title skips the check, so the stored title is not tested against the
  // catalog again.
  if (!title.empty()) {
    try {
      deps.store->writes().CheckTitle(c, project, id, title, catalog_id);
    } catch (...) {
      RethrowWithField(std::current_exception(), "title");
    }
  }
  try {
    deps.store->writes().CheckID(c, project, id, old_id);
  } catch (...) {
    RethrowWithField(std::current_exception(), "id");
  }
  // A read that comes before the row write can load the old definition again, so this drop does
  // not replace the one at the end of FinishChange.
  if (deps.model_cache) deps.model_cache->TriggerDelete(c, project, id);
}

void MigrateRecordTables(store::TableSchema& store, const std::string& project, const std::string& id,
                         const json::object& definition, bool widen_asset_table,
                         store::TableSchema::Migrations* pending) {
  // With a `pending` list the migrations are collected for the caller's transaction; FinishChange
  // passes null because its write is already done. The two calls carry different codes, so a
  // failure tells which table it concerns.
  errors::WithCode(codes::kRecordTableMigration, [&] {
    store.layouts().ChangeTableStruct(project, id, definition, pending, codes::kRecordTableMigration);
  });
  if (widen_asset_table) {
    errors::WithCode(codes::kAssetTableMigration, [&] {
      store.layouts().ChangeTableRecordStruct(project, "table_record", definition, pending,
                                              codes::kAssetTableMigration);
    });
  }
}

void WriteChange(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project,
                 const Caller& caller, const std::string& id, const StoredModel& stored, const RowWrite& write,
                 store::TableSchema::Migrations migrations, const WrittenChange& w) {
  store::TableSchema& store = *deps.store;
  const json::object& def = w.definition;
  // The id is set on a copy because write.doc belongs to the caller. It is the id the model will
  // have, while stored.row_doc still holds the earlier one, which FinishChange needs to notice a
  // rename.
  json::object row_data = write.doc;
  row_data["id"] = id;
  layout::DynamicRow row =
      errors::WithCode(codes::kRowLayoutFailed, [&] { return store.layouts().GetTableStruct(project, row_data, def); });
  const auto relations = store::Relations::GetTableRelations(def);
  // Both checks stand before the wrap, so a refusal from either leaves the row as it was.
  CheckLayouts(deps, def, w.widen_asset_table);
  store.kinds().CheckFieldKinds(project, id, stored.doc, def);
  if (store.TransactionalDDL()) MigrateRecordTables(store, project, id, def, w.widen_asset_table, &migrations);
  // The pointer decides, not its content: an empty `cleared` object still means an update.
  if (write.cleared) {
    store.writes().UpdateWrap(c, project, id, &row, def, *write.cleared, relations, migrations,
                              DashboardLinks(c, project, def));
  } else {
    store.writes().ReplaceWrap(c, project, id, &row, def, relations, migrations, DashboardLinks(c, project, def));
  }
  FinishChange(settings, deps, c, project, caller, id, stored, w);
}

void FinishChange(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project,
                  const Caller& caller, const std::string& id, const StoredModel& stored, const WrittenChange& w) {
  store::TableSchema& store = *deps.store;
  bool dropped = false;
  // The drop comes before ChangeFieldKinds and the later migration, so both work on tables that
  // have already lost the changed columns.
  if (HasEntries(w.definition, "schema")) {
    dropped = DropChangedColumns(deps, project, id, stored.schema(), *ObjectAt(w.definition, "schema"));
  }
  if (w.time_windows) NoticeTimeWindows(deps, c, project, stored.doc, w.time_windows);
  sendSearchRelateChange(deps, c, project, id, w.sent_schema, stored.schema());
  sendFormulaRelateChange(deps, c, project, id, w.sent_schema, stored.schema());
  // A column whose kind changes is converted once the row is written; where DDL is not
  // transactional, or a column was dropped, the record tables are migrated after the commit.
  store.kinds().ChangeFieldKinds(project, id, stored.doc, w.definition);
  // With transactional DDL and no dropped column the tables were already migrated in WriteChange
  // and nothing runs here; after a drop they are migrated a second time.
  if (!store.TransactionalDDL() || dropped) {
    MigrateRecordTables(store, project, id, w.definition, w.widen_asset_table, nullptr);
  }
  // A model stored as "m1" and written as "m2" has its role entries carried over; an unchanged id,
  // or a stored row without one, skips this.
  const std::string stored_id = TextAt(stored.row_doc, "id");
  if (!stored_id.empty() && stored_id != id) CarryRoleEntries(deps, settings, c, project, stored_id, id);
  if (caller.request_type != "service") {
    // A change sent without a title is logged under the stored one.
    writeTableLog(deps, c, project, caller,
                  TableLogEntry{caller.user_id, "表修改", "表修改", id, w.definition, stored.row_doc,
                                w.title.empty() ? TextAt(stored.row_doc, "title") : w.title});
  }
  announceModelChange(deps, c, project, id);  // drops the cached definition too
}

}  // namespace model::logic::write_flow

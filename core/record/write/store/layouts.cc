/*
 * Answers layout questions from the shared model store and gives the writes one second chance when
 * their tables are missing. Repaired runs the body in a transaction and hands a failure to Repair,
 * which creates what is absent and says whether trying again makes sense. A body may therefore run
 * twice and must not count on state its first run changed outside the transaction.
 */
#include "core/record/write/store/layouts.h"

#include <utility>

#include "core/model/reads.h"
#include "core/record/write/store/statements.h"
#include "core/record/write/store/store_tables.h"
#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/entity/kinds.h"

namespace record::write::store {

Layouts::Layouts(std::shared_ptr<db::Client> db, std::shared_ptr<model::store::RecordLayouts> layouts)
    : db_(std::move(db)), layouts_(std::move(layouts)) {}

void Layouts::ChangeTableStruct(const std::string& project, const std::string& table,
                                const json::object& definition) const {
  layouts_->WidenRecordTable(project, table, definition);
}

std::shared_ptr<const entity::TableDesc> Layouts::RecordLayout(const std::string& project,
                                                               const json::object& definition) const {
  return layouts_->RecordLayout(project, definition);
}

std::shared_ptr<const entity::TableDesc> Layouts::AssetLayout(const std::string& project,
                                                              const json::object& definition) const {
  return layouts_->AssetLayout(project, definition);
}

bool Layouts::Repair(const std::exception_ptr& err, const std::string& project, const std::string& table,
                     const json::object* definition) const {
  // A cache failure is turned away first, so it never leads to tables being created.
  if (db::CheckCacheErr(err) || !MissingStore(err)) return false;
  // The database comes before the tables, which could not be created without it.
  if (db::CheckDBErr(err)) db_->CreateDB(project);
  // Without a definition the record table's columns are unknown, so only the link tables are made.
  if (definition) layouts_->WidenRecordTable(project, table, *definition);
  const db::TableSpec links[] = {{kParents, &entity::TableDataParent().Table()},
                                 {kFocus, &entity::TableDataStatusFocus().Table()}};
  db_->CreateTables(ctx::Background(), project, links);
  if (definition) {
    // The per-asset rows, which the batch writes and the deletes reach in their transaction.
    auto asset = layouts_->AssetLayout(project, *definition);
    // The live and the archived rows share one layout. The specs hold bare pointers, so `asset`
    // has to live until CreateTables returns.
    const db::TableSpec assets[] = {{kAssets, asset.get()}, {kArchivedAssets, asset.get()}};
    db_->CreateTables(ctx::Background(), project, assets);
  }
  return true;
}

void Layouts::Repaired(const std::string& project, const std::string& table, const json::object* definition,
                       const std::function<void(db::SimpleClient&)>& body, const OrderedTurn* ordered) const {
  try {
    RunTx(*db_, body, false, ordered);
    return;
  } catch (...) {
    // The bare rethrow passes on the first failure unchanged when there was nothing to repair.
    if (!Repair(std::current_exception(), project, table, definition)) throw;
  }
  // Outside the try block, so a second failure goes straight to the caller and there is no third
  // attempt.
  RunTx(*db_, body, false, ordered);
}

}  // namespace record::write::store

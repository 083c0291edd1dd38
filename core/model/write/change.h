// A change of a stored model, as update and replace both make it: the title and id checks
// they run first, and the one tail after their own merging (row, relations, layout checks,
// migrations, the store's wrap, then FinishChange).
#pragma once

#include <string>

#include "core/model/logic_impl.h"
#include "core/model/store/store.h"
#include "core/model/write/logic_write.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace model::logic::write_flow {

// A title (when one is sent) no other model of the catalog has, then an id held to the
// rules of a changed id (old_id empty: of a new one), each refusal naming its field;
// then the cached definition is forgotten.
void CheckIdentity(const Deps& deps, const ctx::Context& c, const std::string& project, const std::string& id,
                   const std::string& title, const std::string& catalog_id, const std::string& old_id);

// What follows the row write of an update or replace, in this order: the column drops,
// the time-window notice, the relate "change" messages, the record-table and per-asset
// migrations, the role entries of a new id, the change log, the cache drop and the
// model-change announcement.
struct WrittenChange {
  const json::object& definition;      // as written
  const json::object& sent_schema;     // the field group as sent
  const json::value* time_windows;     // the computed block compared; null: no notice
  bool widen_asset_table = true;
  std::string title;                   // as sent
};
void FinishChange(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project,
                  const Caller& caller, const std::string& id, const StoredModel& stored, const WrittenChange& w);
// The record-table migrations of a change: into the change's transaction where DDL is
// transactional (before the write), else run by FinishChange after it.
void MigrateRecordTables(store::TableSchema& store, const std::string& project, const std::string& id,
                         const json::object& definition, bool widen_asset_table,
                         store::TableSchema::Migrations* pending);

// How the row goes in: an update writes the columns the document carries and clears
// those it sent as null (`cleared`); a replace (`cleared` null) writes the row whole.
struct RowWrite {
  const json::object& doc;  // the row's source, the id set on a copy
  const json::object* cleared = nullptr;
};
// Builds the row and relations of the written definition, checks its layouts and the
// stored values of retyped fields, runs the store's wrap with the migrations (the
// record tables' too where DDL is transactional), then FinishChange.
void WriteChange(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project,
                 const Caller& caller, const std::string& id, const StoredModel& stored, const RowWrite& write,
                 store::TableSchema::Migrations migrations, const WrittenChange& w);

}  // namespace model::logic::write_flow

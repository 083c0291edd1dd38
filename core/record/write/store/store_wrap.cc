// The record transactions: one attempt each, then one repair of what is missing and one
// more attempt.
#include <exception>
#include <string>
#include <vector>

#include "core/frame/errors.h"
#include "core/model/reads.h"
#include "core/record/write/store.h"
#include "core/record/write/store/store_tables.h"
#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"

namespace record::write::store {

namespace store_wrap_detail {

std::vector<db::Record> Typed(const std::vector<entity::Row>& rows, const entity::Schema& kind) {
  std::vector<db::Record> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(db::Record{r, &kind.Table()});
  return out;
}

db::QueryOption Where(json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  return q;
}

const json::value* BoolFocus(const WriteInput& in) {
  if (!in.doc) return nullptr;
  const json::value* f = in.doc->if_contains("focus");
  return f && f->is_bool() ? f : nullptr;
}

void InsertParents(db::SimpleClient& tx, const ctx::Context& c, const WriteInput& in,
                   const std::vector<entity::Row>& parents) {
  if (parents.empty()) return;
  auto records = Typed(parents, entity::TableDataParent());
  tx.Create(c, in.project, kParents, &records);
}

// The values the typed update skips, each by the kind of its column; keys that name no
// column of the layout are no part of the record row.
db::Record SkippedValues(const entity::TableDesc& layout, const json::object& items) {
  db::Record r;
  for (const auto& [key, v] : items) {
    if (key == "id" || !layout.FindColumn(key)) continue;
    if (v.is_null()) {
      r.row.Set(key, std::monostate{});
      continue;
    }
    try {
      r.row.Set(key, entity::RowFromJson(layout, json::object{{key, v}}).Get(key));
    } catch (const entity::LayoutValueError&) {
      r.row.Set(key, LooseValue(v));
    }
  }
  return r;
}

// The body in one transaction or, alone (it sends one statement), on its own; a failure
// is 400/120020016 with its cause either way. `ordered` (may be null) is the record's turn:
// in process taken right after the body, inside its transaction (statements run as they
// are given, one writer after another, a shared commit's too), so it is taken again with
// the body; on a server taken once the commit returned, the record's later writers in this
// process held from before the transaction until then (the row's lock ends with the commit).
void RunTx(db::Client& db, const std::function<void(db::SimpleClient&)>& body, bool alone = false,
           const OrderedTurn* ordered = nullptr) {
  const bool inside = ordered && db.in_process();
  std::unique_lock<std::mutex> held;
  if (ordered && !inside) held = ordered->hold();
  const auto run = [&](db::SimpleClient& tx) {
    body(tx);
    if (inside) ordered->take();
  };
  // A raced serial goes on as it is: the caller draws its numbers again.
  errors::WithCodeBut<SerialRaced>(errors::codes::kWriteFailed, [&] {
    if (alone) {
      run(db);
    } else {
      db.Transaction(run);
    }
  });
  if (ordered && !inside) ordered->take();
}

bool MissingStore(const std::exception_ptr& err) {
  if (db::CheckDBErr(err) || db::CheckTableErr(err) || db::CheckColumnErr(err)) return true;
  try {
    std::rethrow_exception(err);
  } catch (const std::exception& e) {
    return std::string_view(e.what()).find("does not exist") != std::string_view::npos;
  }
}

// A new record's per-asset row on the create's own transaction where the engine runs in
// process, as one statement: a refused row is undone alone, the record going on, and left
// to the caller to store after the commit, where its failure shows as it always did.
bool SavedAssetOn(db::SimpleClient& tx, const ctx::Context& c, const std::string& project, const TypedRow& asset) {
  if (!tx.in_process()) return false;
  try {
    tx.OneStatement([&](db::SimpleClient& step) {
      std::vector<db::Record> records{db::Record{asset.row, asset.layout.get()}};
      step.Create(c, project, kAssets, &records);
    });
    return true;
  } catch (const std::exception& e) {
    logger::Debugf("资产记录随记录写入失败, 提交后单独写入: %s", e.what());
    return false;
  }
}

}  // namespace store_wrap_detail

using namespace store_wrap_detail;

TableData::TableData(std::shared_ptr<db::Client> db, std::shared_ptr<model::store::RecordLayouts> layouts)
    : db_(std::move(db)), layouts_(std::move(layouts)) {}

bool TableData::Repair(const std::exception_ptr& err, const std::string& project, const std::string& table,
                       const json::object* definition) const {
  if (db::CheckCacheErr(err) || !MissingStore(err)) return false;
  if (db::CheckDBErr(err)) db_->CreateDB(project);
  if (definition) layouts_->WidenRecordTable(project, table, *definition);
  const db::TableSpec links[] = {{kParents, &entity::TableDataParent().Table()},
                                 {kFocus, &entity::TableDataStatusFocus().Table()}};
  db_->CreateTables(ctx::Background(), project, links);
  if (definition) {
    // The per-asset rows, which the batch writes and the deletes reach in their transaction.
    auto asset = layouts_->AssetLayout(project, *definition);
    const db::TableSpec assets[] = {{kAssets, asset.get()}, {kArchivedAssets, asset.get()}};
    db_->CreateTables(ctx::Background(), project, assets);
  }
  return true;
}

void TableData::Repaired(const std::string& project, const std::string& table, const json::object* definition,
                         const std::function<void(db::SimpleClient&)>& body,
                         const OrderedTurn* ordered) const {
  try {
    RunTx(*db_, body, false, ordered);
    return;
  } catch (...) {
    if (!Repair(std::current_exception(), project, table, definition)) throw;
  }
  RunTx(*db_, body, false, ordered);
}

void TableData::CreateWrapTx(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                             const std::vector<entity::Row>& parents, bool is_device) const {
  RunTx(*db_, [&](db::SimpleClient& tx) {
    if (in.serials) {  // compare-and-set: each claim reads its count, so none is held back
      for (const SerialClaim& claim : *in.serials) ClaimSerial(tx, c, in.project, claim);
    }
    // The record's rows are independent writes: on a server they go with the commit.
    tx.Batch([&](db::SimpleClient& tx) {
      std::vector<db::Record> record{db::Record{row.row, row.layout.get()}};
      tx.Create(c, in.project, in.table, &record);
      InsertParents(tx, c, in, parents);
      if (is_device) {
        entity::Row focus = entity::TableDataStatusFocus().NewRow();
        focus.Set("tableId", in.table);
        focus.Set("tableDataId", in.id);
        focus.Set("userId", in.user_id);
        const json::value* f = BoolFocus(in);
        focus.Set("focus", f ? f->get_bool() : false);
        std::vector<db::Record> focus_rows{db::Record{focus, &entity::TableDataStatusFocus().Table()}};
        tx.Create(c, in.project, kFocus, &focus_rows);
      }
      if (in.new_asset && in.asset_stored) *in.asset_stored = SavedAssetOn(tx, c, in.project, *in.new_asset);
      if (in.joined) (*in.joined)(tx);
    });
  }, false, in.ordered);
}

void TableData::CreateWrap(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                           const std::vector<entity::Row>& parents, bool is_device) const {
  if (!row.layout || row.row.values.empty()) throw errors::New400Response(frame::codes::kNoRow, "");
  try {
    CreateWrapTx(c, row, in, parents, is_device);
    return;
  } catch (...) {
    // The model's own record table is the creation logic's to repair.
    if (!Repair(std::current_exception(), in.project, in.table, nullptr)) throw;
  }
  CreateWrapTx(c, row, in, parents, is_device);
}

void TableData::ChangeWrapTx(Kind kind, const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                             const std::vector<entity::Row>& parents, const json::object& items, bool is_device,
                             bool has_change) const {
  db::Record skipped = items.empty() ? db::Record{} : SkippedValues(*row.layout, items);
  // A replace writes every column of its row, zero values and nulls included, so the
  // skipped values join its one UPDATE; only the columns a write fills itself (creation
  // and modification times) keep the second statement.
  entity::Row replaced;
  if (kind == Kind::kReplace && !skipped.row.values.empty()) {
    replaced = row.row;
    for (auto it = skipped.row.values.begin(); it != skipped.row.values.end();) {
      const entity::Column* column = row.layout->FindColumn(it->first);
      if (column && !column->fill_on_insert && !column->fill_on_update) {
        replaced.values[it->first] = std::move(it->second);
        it = skipped.row.values.erase(it);
      } else {
        ++it;
      }
    }
  }
  const bool with_asset = in.asset && !in.asset->row.values.empty();
  const json::value* focus_value = is_device ? BoolFocus(in) : nullptr;
  // A change of the record row alone is one statement: no transaction of its own.
  const bool alone = skipped.row.values.empty() && !has_change && !with_asset && !focus_value && !in.joined;
  const auto writes = [&](db::SimpleClient& tx) {
    const db::Record typed{replaced.values.empty() ? row.row : replaced, row.layout.get()};
    if (kind == Kind::kUpdate) {
      tx.Update(c, in.project, in.table, db::Param(in.id), typed);
    } else {
      tx.Replace(c, in.project, in.table, db::Param(in.id), typed);
    }
    if (!skipped.row.values.empty()) tx.Update(c, in.project, in.table, db::Param(in.id), skipped);
    if (has_change) {
      tx.DeleteFilter(c, in.project, kParents, Where({{"tableDataId", in.id}, {"tableId", in.table}}));
      InsertParents(tx, c, in, parents);
    }
    if (with_asset) {
      tx.UpdateMany(c, in.project, kAssets, Where({{"tableInfo", in.table}, {"tableData", in.id}}),
                    db::Record{in.asset->row, in.asset->layout.get()});
    }
    if (focus_value) {
      db::Record focus;
      focus.row.Set("focus", focus_value->get_bool());
      tx.UpdateMany(c, in.project, kFocus,
                    Where({{"userId", in.user_id}, {"tableId", in.table}, {"tableDataId", in.id}}), focus);
    }
    if (in.joined) (*in.joined)(tx);
  };
  // Independent writes: on a server they go with the commit, in one round trip.
  if (alone) return RunTx(*db_, writes, alone, in.ordered);
  RunTx(*db_, [&](db::SimpleClient& tx) { tx.Batch(writes); }, false, in.ordered);
}

void TableData::UpdateWrapTx(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                             const std::vector<entity::Row>& parents, const json::object& items, bool is_device,
                             bool has_change) const {
  ChangeWrapTx(Kind::kUpdate, c, row, in, parents, items, is_device, has_change);
}

void TableData::ReplaceWrapTx(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                              const std::vector<entity::Row>& parents, const json::object& items, bool is_device,
                              bool has_change) const {
  ChangeWrapTx(Kind::kReplace, c, row, in, parents, items, is_device, has_change);
}

void TableData::UpdateWrap(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                           const std::vector<entity::Row>& parents, const json::object& definition,
                           const json::object& items, bool is_device, bool has_change) const {
  if (!row.layout || row.row.values.empty()) throw errors::New400Response(frame::codes::kNoRow, "");
  try {
    UpdateWrapTx(c, row, in, parents, items, is_device, has_change);
    return;
  } catch (...) {
    if (!Repair(std::current_exception(), in.project, in.table, &definition)) throw;
  }
  UpdateWrapTx(c, row, in, parents, items, is_device, has_change);
}

void TableData::ReplaceWrap(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                            const std::vector<entity::Row>& parents, const json::object& definition,
                            const json::object& items, bool is_device, bool has_change) const {
  if (!row.layout || row.row.values.empty()) throw errors::New400Response(frame::codes::kNoRow, "");
  try {
    ReplaceWrapTx(c, row, in, parents, items, is_device, has_change);
    return;
  } catch (...) {
    if (!Repair(std::current_exception(), in.project, in.table, &definition)) throw;
  }
  ReplaceWrapTx(c, row, in, parents, items, is_device, has_change);
}

entity::Row ParentLink(const std::string& table, const std::string& record, const std::string& parent_table,
                       const std::string& parent_record) {
  entity::Row r = entity::TableDataParent().NewRow();
  r.Set("tableId", table);
  r.Set("tableDataId", record);
  r.Set("tableParentId", parent_table);
  r.Set("tableDataParentId", parent_record);
  return r;
}

}  // namespace record::write::store

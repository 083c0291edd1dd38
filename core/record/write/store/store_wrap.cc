// The record transactions: one attempt each, then one repair of what is missing and one
// more attempt.
#include <exception>
#include <string>
#include <vector>

#include "core/frame/errors.h"
#include "core/model/reads.h"
#include "core/record/write/store.h"
#include "core/record/write/store/statements.h"
#include "core/table_record/reads.h"
#include "lib/db/client.h"
#include "lib/db/error_class.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"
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

const json::value* BoolFocus(const WriteInput& in) {
  if (!in.doc) return nullptr;
  const json::value* f = in.doc->if_contains("focus");
  return f && f->is_bool() ? f : nullptr;
}

void InsertParents(db::SimpleClient& tx, const ctx::Context& c, const WriteInput& in,
                   const std::vector<entity::Row>& parents) {
  if (parents.empty()) return;
  auto records = Typed(parents, entity::TableDataParent());
  table_record::store::CreateParentLinksByTx(c, tx, in.project, &records);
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

// A new record's per-asset row on the create's own transaction where the engine runs in
// process, as one statement: a refused row is undone alone, the record going on, and left
// to the caller to store after the commit, where its failure shows as it always did.
bool SavedAssetOn(db::SimpleClient& tx, const ctx::Context& c, const std::string& project, const TypedRow& asset) {
  if (!tx.in_process()) return false;
  try {
    tx.OneStatement([&](db::SimpleClient& step) {
      std::vector<db::Record> records{db::Record{asset.row, asset.layout.get()}};
      table_record::store::CreateRecordAssetsByTx(c, step, project, &records);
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
    : layouts_(std::move(db), std::move(layouts)) {}

void TableData::SaveAsset(const ctx::Context& c, const std::string& project, const TypedRow& row) const {
  table_record::store::SaveRecordAsset(c, layouts_.db(), project, db::Record{row.row, row.layout.get()});
}

std::shared_ptr<const entity::TableDesc> TableData::RecordLayout(const std::string& project,
                                                                 const json::object& definition) const {
  return layouts_.RecordLayout(project, definition);
}

void TableData::CreateWrapTx(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                             const std::vector<entity::Row>& parents, bool is_device) const {
  RunTx(
      layouts_.db(),
      [&](db::SimpleClient& tx) {
        if (in.serials) {  // compare-and-set: each claim reads its count, so none is held back
          for (const SerialClaim& claim : *in.serials) serials_.ClaimSerial(tx, c, in.project, claim);
        }
        // The record's rows are independent writes: on a server they go with the commit.
        tx.Batch([&](db::SimpleClient& tx) {
          std::vector<db::Record> record{db::Record{row.row, row.layout.get()}};
          tx.Create(c, in.project, in.table, &record);
          InsertParents(tx, c, in, parents);
          if (is_device) {
            const json::value* f = BoolFocus(in);
            std::vector<db::Record> marks{
                table_record::store::FocusMark(in.table, in.id, in.user_id, f ? f->get_bool() : false)};
            table_record::store::CreateFocusMarksByTx(c, tx, in.project, &marks);
          }
          if (in.new_asset && in.asset_stored) *in.asset_stored = SavedAssetOn(tx, c, in.project, *in.new_asset);
          if (in.joined) (*in.joined)(tx);
        });
      },
      false, in.ordered);
}

void TableData::CreateWrap(const ctx::Context& c, const TypedRow& row, const WriteInput& in,
                           const std::vector<entity::Row>& parents, bool is_device) const {
  if (!row.layout || row.row.values.empty()) throw errors::New400Response(frame::codes::kNoRow, "");
  try {
    CreateWrapTx(c, row, in, parents, is_device);
    return;
  } catch (...) {
    // The model's own record table is the creation logic's to repair.
    if (!layouts_.Repair(std::current_exception(), in.project, in.table, nullptr)) throw;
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
      table_record::store::DeleteParentLinksByTx(c, tx, in.project, in.table, json::value(in.id));
      InsertParents(tx, c, in, parents);
    }
    if (with_asset) {
      table_record::store::UpdateRecordAssetsByTx(c, tx, in.project, in.table, json::value(in.id),
                                                  db::Record{in.asset->row, in.asset->layout.get()});
    }
    if (focus_value) {
      table_record::store::SetFocusByTx(c, tx, in.project, in.table, in.id, in.user_id, focus_value->get_bool());
    }
    if (in.joined) (*in.joined)(tx);
  };
  // Independent writes: on a server they go with the commit, in one round trip.
  if (alone) return RunTx(layouts_.db(), writes, alone, in.ordered);
  RunTx(
      layouts_.db(), [&](db::SimpleClient& tx) { tx.Batch(writes); }, false, in.ordered);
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
    if (!layouts_.Repair(std::current_exception(), in.project, in.table, &definition)) throw;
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
    if (!layouts_.Repair(std::current_exception(), in.project, in.table, &definition)) throw;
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

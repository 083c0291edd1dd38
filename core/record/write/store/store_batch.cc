// The record store's writes of many rows and of removals: the batch create, the deletes,
// the increments of a batch update, the id change and the storage-only batch forms.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "core/frame/errors.h"
#include "core/model/reads.h"
#include "core/kit/model_doc.h"
#include "core/record/write/store.h"
#include "core/record/write/store/store_tables.h"
#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"

namespace record::write::store {

namespace store_batch_detail {

constexpr std::string_view kUserDepts = "user_dept";
// Ids per statement: a batch of a few thousand goes in one statement per table (each
// statement is a round trip), while staying well inside the smallest bound-parameter
// limit of the engines (32766 on SQLite).
constexpr size_t kIdsPerStatement = 5000;

db::QueryOption Filter(json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  return q;
}

// Builds an untyped record from a document, with no layout attached. A null in the document is
// still set, as an empty value, whereas an absent key is not set at all.
db::Record Columns(const json::object& doc) {
  db::Record r;
  for (const auto& [key, v] : doc) r.row.Set(key, LooseValue(v));
  return r;
}

// Calls f with the ids as "one of" lists of at most kIdsPerStatement.
template <class F>
void InParts(const std::vector<std::string>& ids, F&& f) {
  // 12000 ids make three calls, with 5000, 5000 and 2000 ids. With no ids f is not called, so no
  // statement with an empty list is sent.
  for (size_t at = 0; at < ids.size(); at += kIdsPerStatement) {
    const auto end = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kIdsPerStatement));
    f(db::TextList(std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(at), end)));
  }
}

// Rows per INSERT: a batch as large as a whole workbook (a replacing import) stays within
// the smallest bound-parameter limit of the engines, like kIdsPerStatement.
constexpr size_t kValuesPerStatement = 30000;

// The rows inserted on tx, in as few statements as that limit allows.
void CreateInParts(db::SimpleClient& tx, const ctx::Context& c, const std::string& project, std::string_view table,
                   std::vector<db::Record>* rows) {
  if (rows->empty()) return;
  size_t per_row = 1;
  // The widest row sets the size for all parts. The larger of its own values and its type's
  // columns is taken, so the estimate holds even if the insert names each column of the type.
  for (const auto& r : *rows) per_row = std::max({per_row, r.row.values.size(), r.type ? r.type->columns.size() : 0});
  // With 40 columns a part holds 30000 / 40 = 750 rows, so 2000 rows go as 750, 750 and 500. The
  // lower bound of 1 keeps the loop below advancing when a row is wider than the limit and the
  // division gives 0.
  const size_t step = std::max<size_t>(1, kValuesPerStatement / per_row);
  if (rows->size() <= step) {
    tx.Create(c, project, table, rows);
    return;
  }
  for (size_t at = 0; at < rows->size(); at += step) {
    const auto from = rows->begin() + static_cast<std::ptrdiff_t>(at);
    const auto to = rows->begin() + static_cast<std::ptrdiff_t>(std::min(rows->size(), at + step));
    // The rows are moved out, so after a split insert the caller's vector holds only emptied
    // records and must not be used again.
    std::vector<db::Record> part(std::make_move_iterator(from), std::make_move_iterator(to));
    tx.Create(c, project, table, &part);
  }
}

void Fail(std::exception_ptr err) { throw errors::Wrap400Err(std::move(err), errors::codes::kWriteFailed); }

// The records with the ids with their child links, focus rows and per-asset rows, on tx.
// Answers the records the statements removed.
int64_t DeleteOn(db::SimpleClient& tx, const ctx::Context& c, const std::string& project, const json::object& definition,
                 const std::string& table, const std::vector<std::string>& ids, bool is_device) {
  const json::value* id = definition.if_contains("id");
  // Links and per-asset rows are keyed by the model's id, not by the table the records lie in. A
  // definition with id "pump" and the table "pump_old" gives model "pump" and archive true.
  // Without a string id the table stands for the model, and archive is false.
  const std::string model = id && id->is_string() ? std::string(id->get_string()) : table;
  const bool archive = table != model;
  int64_t removed = 0;
  InParts(ids, [&](const json::array& list) {
    // Only this statement counts towards the answer; the links, focus rows and per-asset rows
    // removed below do not.
    removed += tx.DeleteFilter(c, project, table, Filter({{"id", list}}));
    tx.DeleteFilter(c, project, kParents, Filter({{"tableId", model}, {"tableDataId", list}}));
    // Clears the focus rows of every user for these records, since the filter names no userId.
    if (is_device) tx.DeleteFilter(c, project, kFocus, Filter({{"tableId", model}, {"tableDataId", list}}));
    tx.DeleteFilter(c, project, archive ? kArchivedAssets : kAssets,
                    Filter({{"tableInfo", model}, {"tableData", list}}));
  });
  return removed;
}

}  // namespace store_batch_detail

using namespace store_batch_detail;

// Builds the full set of rows first and only then inserts, so a bad record stops the call before
// the first INSERT. The vectors live inside the body and are filled from the const input: the
// inserts move rows out of them, and a body run again after a repair needs them whole.
void TableData::CreateManyWrap(const ctx::Context& c, const std::string& project, const std::string& table,
                               const std::vector<NewRecord>& records, const json::object& definition,
                               const std::vector<std::string>& replaced) const {
  // A call may only remove: with no new records but some replaced ids the work still goes on.
  if (records.empty() && replaced.empty()) return;
  Repaired(project, table, &definition, [&](db::SimpleClient& tx) {
    if (!replaced.empty()) {
      // Removal comes before the inserts because a new record may carry a replaced id. Done
      // afterwards, the delete by id would take the new record with it.
      DeleteOn(tx, c, project, definition, table, replaced, kit::model_doc::HasFeature(definition, "device"));
    }
    std::vector<db::Record> rows, focus, assets;
    std::vector<entity::Row> parents;
    for (const auto& r : records) {
      // A record needs both a layout and at least one value. Throwing here leaves the body, so one
      // bad record fails the whole batch instead of being skipped.
      if (!r.row.layout || r.row.row.values.empty()) throw errors::New400Response(frame::codes::kNoRow, "");
      rows.push_back(db::Record{r.row.row, r.row.layout.get()});
      if (r.focus_row) {
        entity::Row f = entity::TableDataStatusFocus().NewRow();
        f.Set("tableId", table);
        f.Set("tableDataId", r.id);
        f.Set("userId", r.focus_user);
        f.Set("focus", r.focus);
        focus.push_back(db::Record{std::move(f), &entity::TableDataStatusFocus().Table()});
      }
      // Links are copied into one list, which lets the links of all records share their INSERTs
      // instead of costing a statement for each record.
      parents.insert(parents.end(), r.parents.begin(), r.parents.end());
      if (r.asset) assets.push_back(db::Record{r.asset->row, r.asset->layout.get()});
    }
    // Independent INSERTs: on a server they go with the commit, in one round trip.
    tx.Batch([&](db::SimpleClient& batch) {
      CreateInParts(batch, c, project, table, &rows);
      CreateInParts(batch, c, project, kFocus, &focus);
      if (!parents.empty()) {
        std::vector<db::Record> links;
        // Moves from the local copy made above, so the caller's records stay intact.
        for (auto& p : parents) links.push_back(db::Record{std::move(p), &entity::TableDataParent().Table()});
        CreateInParts(batch, c, project, kParents, &links);
      }
      CreateInParts(batch, c, project, kAssets, &assets);
    });
  });
}

// Removes one record and the rows that hang on it in a single batch. The turn in in.ordered is
// handed on to Repaired rather than taken here.
void TableData::DeleteRecord(const ctx::Context& c, const DeleteInput& in) const {
  const json::value id(in.id);
  // Independent deletes: on a server they go with the commit, in one round trip.
  Repaired(in.project, in.table, in.definition, [&](db::SimpleClient& on) {
    on.Batch([&](db::SimpleClient& tx) {
      tx.DeleteByID(c, in.project, in.table, db::Param(in.id));
      // An archived record gives up its archived per-asset rows only. Child links, live per-asset
      // rows and focus rows are dealt with in the other branch.
      if (in.archive) {
        tx.DeleteFilter(c, in.project, kArchivedAssets, Filter({{"tableData", id}, {"tableInfo", in.model}}));
      } else {
        tx.DeleteFilter(c, in.project, kParents, Filter({{"tableDataId", id}, {"tableId", in.model}}));
        tx.DeleteFilter(c, in.project, kAssets, Filter({{"tableData", id}, {"tableInfo", in.model}}));
        if (in.is_device) {
          tx.DeleteFilter(c, in.project, kFocus,
                          Filter({{"userId", in.user_id}, {"tableId", in.model}, {"tableDataId", id}}));
        }
      }
      // The caller's extra statements run on the same batch, after the deletes, so they belong to
      // the same unit of work as the removal.
      if (in.joined) (*in.joined)(tx);
    });
  }, in.ordered);
}

int64_t TableData::DeleteRecords(const ctx::Context& c, const std::string& project, const json::object& definition,
                                 const std::string& table, const std::vector<std::string>& ids, bool is_device) const {
  // Returns before any transaction is opened, and the answer 0 is then exact.
  if (ids.empty()) return 0;
  int64_t removed = 0;
  Repaired(project, table, &definition, [&](db::SimpleClient& tx) {
    // the body runs again after a repair
    removed = DeleteOn(tx, c, project, definition, table, ids, is_device);
  });
  return removed;
}

// Removing links that have no table to live in counts as success, so a project that never linked
// users to departments needs no repair. Other failures leave as the write error, with their cause.
void TableData::DeleteUserDepts(const ctx::Context& c, const std::string& project, const std::string& dept_id,
                                const std::string& table) const {
  try {
    db_->Transaction([&](db::SimpleClient& tx) {
      tx.DeleteFilter(c, project, kUserDepts, Filter({{"departmentId", dept_id}, {"tableId", table}}));
    });
  } catch (...) {
    if (db::ReadsAsEmpty(*db_, project, std::current_exception())) return;  // no links were ever made
    Fail(std::current_exception());
  }
}

// Moves a record to a new id together with the rows that point at it. Changing "A1" to "B7"
// rewrites the record first, then the links where A1 is the child, those where it is the parent,
// the user's focus row and the per-asset row. Each filter looks for the old id, so any further
// table that refers to records needs its own step here.
void TableData::ChangeID(const ctx::Context& c, const std::string& project, const std::string& table,
                         const std::string& id, const std::string& new_id, const std::string& user_id) const {
  const json::value old_id(id);
  const auto set = [](std::string_view column, const std::string& value) {
    db::Record r;
    r.row.Set(std::string(column), value);
    return r;
  };
  // No definition is at hand here, so Repaired gets null in its place.
  Repaired(project, table, nullptr, [&](db::SimpleClient& tx) {
    tx.Update(c, project, table, db::Param(id), set("id", new_id));
    tx.UpdateMany(c, project, kParents, Filter({{"tableDataId", old_id}, {"tableId", table}}),
                  set("tableDataId", new_id));
    // The parent side needs its own statement: the same record may be the child in one link row
    // and the parent in another, under different columns.
    tx.UpdateMany(c, project, kParents, Filter({{"tableParentId", table}, {"tableDataParentId", old_id}}),
                  set("tableDataParentId", new_id));
    // Limited to the focus row of user_id; rows of other users are not matched.
    tx.UpdateMany(c, project, kFocus, Filter({{"tableId", table}, {"tableDataId", old_id}, {"userId", user_id}}),
                  set("tableDataId", new_id));
    // The per-asset row keeps its settings under the new id.
    tx.UpdateMany(c, project, kAssets, Filter({{"tableInfo", table}, {"tableData", old_id}}), set("tableData", new_id));
  });
}

namespace store_batch_detail {

// The rows of the record table the option selects, read in the record layout.
std::vector<entity::Row> SelectedRows(db::Client& db, const ctx::Context& c, const std::string& project,
                                      const std::string& table, const entity::TableDesc& layout,
                                      db::QueryOption option, const util::timeword::ColumnFormats& formats) {
  db::Holder holder{{}, &layout};
  db.FindFilterTable(c, project, table, std::move(option), &holder, formats);
  // Moved out because returning a member of a local would otherwise copy all the rows.
  return std::move(holder.rows);
}

}  // namespace store_batch_detail

std::vector<json::object> TableData::Select(const ctx::Context& c, const std::string& project,
                                            const std::string& table, const json::object& definition,
                                            db::QueryOption option,
                                            const util::timeword::ColumnFormats& formats) const {
  auto layout = RecordLayout(project, definition);
  // Overrides any column choice in the caller's option, while its filter, sort and limit still
  // apply.
  option.project = {};  // whole records
  const std::vector<entity::Row> rows = SelectedRows(*db_, c, project, table, *layout, std::move(option), formats);
  std::vector<json::object> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(entity::RowToJson(*layout, row));
  return out;
}

// Follows the same path as Select but reads only the id column, which spares loading whole records
// when just the keys are wanted. The ids keep the order in which the rows came back.
std::vector<std::string> TableData::SelectIds(const ctx::Context& c, const std::string& project,
                                             const std::string& table, const json::object& definition,
                                             db::QueryOption option,
                                             const util::timeword::ColumnFormats& formats) const {
  auto layout = RecordLayout(project, definition);
  option.project = json::object{{"id", 1}};
  const std::vector<entity::Row> rows = SelectedRows(*db_, c, project, table, *layout, std::move(option), formats);
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    // Rows without a string id are dropped, so the list can be shorter than the number of rows
    // selected.
    if (const auto* id = std::get_if<std::string>(&row.Get("id"))) ids.push_back(*id);
  }
  return ids;
}

// Answers the rows found, not one entry for each id: a record without a per-asset row simply has
// no entry. Callers must match results by their content, not by their position in ids.
std::vector<json::object> TableData::Assets(const ctx::Context& c, const std::string& project,
                                            const std::string& model, const json::object& definition,
                                            const std::vector<std::string>& ids) const {
  auto layout = AssetLayout(project, definition);
  db::Holder holder{{}, layout.get()};
  db_->FindFilter(c, project, kAssets, Filter({{"tableInfo", model}, {"tableData", db::TextList(ids)}}), &holder);
  std::vector<json::object> out;
  for (const auto& row : holder.rows) out.push_back(entity::RowToJson(*layout, row));
  return out;
}

// Applies the updates of a batch in one transaction, so either all of them stay or none. Each
// record's own row goes first, then its per-asset row, and last the row that many records share.
void TableData::IncrementWrap(const ctx::Context& c, const std::string& project, const std::string& table,
                              const Increments& inc) const {
  try {
    db_->Transaction([&](db::SimpleClient& tx) {
      for (const auto& [id, row] : inc.records) {
        tx.Update(c, project, table, db::Param(id), db::Record{row.row, row.layout.get()});
      }
      for (const auto& [id, row] : inc.assets) {
        // Per-asset rows are found by model and record id, not by a key of their own, hence a
        // filtered update.
        tx.UpdateMany(c, project, kAssets, Filter({{"tableInfo", table}, {"tableData", id}}),
                      db::Record{row.row, row.layout.get()});
      }
      // The shared row costs one statement for all of inc.ids. Both conditions are needed: without
      // common there is nothing to set, and without ids the list in the filter would be empty.
      if (inc.common && !inc.ids.empty()) {
        tx.UpdateMany(c, project, table, Filter({{"id", db::TextList(inc.ids)}}),
                      db::Record{inc.common->row, inc.common->layout.get()});
      }
    });
  } catch (...) {
    Fail(std::current_exception());
  }
}

// Each document gets its own Create, so documents with different keys need not agree on one set of
// columns. All share the transaction: if the last one fails, none is kept.
void TableData::SaveDocs(const ctx::Context& c, const std::string& project, const std::string& table,
                         const std::vector<json::object>& docs) const {
  if (docs.empty()) return;
  try {
    db_->Transaction([&](db::SimpleClient& tx) {
      for (const auto& doc : docs) {
        std::vector<db::Record> one{Columns(doc)};
        tx.Create(c, project, table, &one);
      }
    });
  } catch (...) {
    Fail(std::current_exception());
  }
}

void TableData::UpdateDocs(const ctx::Context& c, const std::string& project, const std::string& table,
                           const std::vector<json::object>& docs) const {
  try {
    db_->Transaction([&](db::SimpleClient& tx) {
      for (const auto& doc : docs) {
        const json::value* id = doc.if_contains("id");
        // A document whose id is absent or not a string, such as the number 7, is passed over
        // without an error, and the others are still updated. The caller is not told which were
        // skipped.
        if (!id || !id->is_string()) continue;
        tx.Update(c, project, table, db::Param(std::string(id->get_string())), Columns(doc));
      }
    });
  } catch (...) {
    Fail(std::current_exception());
  }
}

// Removes rows of this one table only; links, focus rows and per-asset rows of the ids stay,
// unlike in DeleteRecords.
int64_t TableData::DeleteIDs(const ctx::Context& c, const std::string& project, const std::string& table,
                             const std::vector<std::string>& ids) const {
  if (ids.empty()) return 0;
  int64_t removed = 0;
  try {
    db_->Transaction([&](db::SimpleClient& tx) {
      // The transaction body may run again, so the sum restarts here. If a first run removed 5000
      // rows and was undone, they would otherwise be counted twice.
      removed = 0;
      InParts(ids, [&](const json::array& list) { removed += tx.DeleteFilter(c, project, table, Filter({{"id", list}})); });
    });
  } catch (...) {
    Fail(std::current_exception());
  }
  return removed;
}

// Failures reach the caller as the client raised them, without the write error code that SaveDocs
// and UpdateDocs put on theirs.
void TableData::ReplaceByID(const ctx::Context& c, const std::string& project, const std::string& table,
                            const std::string& id, const json::object& doc) const {
  db_->ReplaceByID(c, project, table, db::Param(id), Columns(doc));
}

// Removes just the row itself, in a transaction of its own. DeleteRecord is the form that also
// clears what hangs on a record.
void TableData::DeleteByID(const ctx::Context& c, const std::string& project, const std::string& table,
                           const std::string& id) const {
  db_->Transaction([&](db::SimpleClient& tx) { tx.DeleteByID(c, project, table, db::Param(id)); });
}

}  // namespace record::write::store

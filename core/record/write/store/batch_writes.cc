/*
 * Writes and removes records in bulk or singly, together with the rows that hang on them: parent
 * links, focus marks and per-asset rows. Each write gathers its statements in one transaction, so
 * a record and its side rows change together. Creates, deletes and the id change run through
 * layouts_.Repaired, which may run the given body a second time after mending a table; such a body
 * must therefore build its state afresh on each run. Increments use a plain transaction and pass
 * failures to Fail.
 */
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/dept/reads.h"
#include "core/frame/errors.h"
#include "core/model/reads.h"
#include "core/kit/model_doc.h"
#include "core/record/write/store/batch_writes.h"
#include "core/record/write/store/statements.h"
#include "core/table_record/reads.h"
#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/kinds.h"
#include "lib/entity/layout.h"
#include "lib/errors/response_error.h"

namespace record::write::store {

namespace store_batch_detail {

// Rows per INSERT: a batch as large as a whole workbook (a replacing import) stays within
// the smallest bound-parameter limit of the engines, like kIdsPerStatement.
constexpr size_t kValuesPerStatement = 30000;

// The rows inserted by `create`, in as few statements as that limit allows.
void CreateInParts(std::vector<db::Record>* rows, const std::function<void(std::vector<db::Record>*)>& create) {
  if (rows->empty()) return;
  size_t per_row = 1;
  // The widest row sets the size for the whole batch, counting the larger of its set values and
  // its layout's columns. Starting from 1 keeps the division below defined when rows are empty.
  for (const auto& r : *rows) per_row = std::max({per_row, r.row.values.size(), r.type ? r.type->columns.size() : 0});
  // With 12 columns a statement takes 30000 / 12 = 2500 rows, so 6000 rows go as 2500, 2500 and
  // 1000. The lower bound of 1 matters for a row wider than the limit: a step of 0 would never
  // advance the loop.
  const size_t step = std::max<size_t>(1, kValuesPerStatement / per_row);
  if (rows->size() <= step) {
    create(rows);
    return;
  }
  for (size_t at = 0; at < rows->size(); at += step) {
    const auto from = rows->begin() + static_cast<std::ptrdiff_t>(at);
    const auto to = rows->begin() + static_cast<std::ptrdiff_t>(std::min(rows->size(), at + step));
    // Rows are moved out of the caller's vector, so its contents are spent once a batch has been
    // split.
    std::vector<db::Record> part(std::make_move_iterator(from), std::make_move_iterator(to));
    create(&part);
  }
}

// The records with the ids with their child links, focus rows and per-asset rows, on tx.
// Answers the records the statements removed.
int64_t DeleteOn(db::SimpleClient& tx, const ctx::Context& c, const std::string& project,
                 const json::object& definition, const std::string& table, const std::vector<std::string>& ids,
                 bool is_device) {
  const json::value* id = definition.if_contains("id");
  // The side rows are kept under the model's id, while the records may lie in an archive table of
  // another name; a differing name is what marks the archive. Without a text id in the definition
  // the table counts as the model itself.
  const std::string model = id && id->is_string() ? std::string(id->get_string()) : table;
  const bool archive = table != model;
  int64_t removed = 0;
  InParts(ids, [&](const json::array& list) {
    // Only this statement adds to the answer; removed links, marks and per-asset rows are not
    // counted.
    removed += tx.DeleteFilter(c, project, table, Filter({{"id", list}}));
    table_record::store::DeleteParentLinksByTx(c, tx, project, model, list);
    if (is_device) table_record::store::DeleteFocusMarksByTx(c, tx, project, model, list, /*user_id=*/nullptr);
    table_record::store::DeleteRecordAssetsByTx(c, tx, project, model, list, archive);
  });
  return removed;
}

}  // namespace store_batch_detail

using namespace store_batch_detail;

void BatchWrites::CreateManyWrap(const ctx::Context& c, const std::string& project, const std::string& table,
                                 const std::vector<NewRecord>& records, const json::object& definition,
                                 const std::vector<std::string>& replaced) const {
  // Replaced ids without new records are still work to do: the old records are then just deleted.
  if (records.empty() && replaced.empty()) return;
  layouts_.Repaired(project, table, &definition, [&](db::SimpleClient& tx) {
    // The old records go before the new ones are inserted, because a replacing import may bring
    // back the same id. In the other order the delete would take the new row with it.
    if (!replaced.empty()) {
      DeleteOn(tx, c, project, definition, table, replaced, kit::model_doc::HasFeature(definition, "device"));
    }
    // These lists are built inside the body because the inserts below move rows out of them. A
    // second run then starts again from the caller's records, which are only copied.
    std::vector<db::Record> rows, focus, assets;
    std::vector<entity::Row> parents;
    for (const auto& r : records) {
      // An empty row refuses the whole batch: the throw leaves the transaction, so the deletes
      // above do not take effect either.
      if (!r.row.layout || r.row.row.values.empty()) throw errors::New400Response(frame::codes::kNoRow, "");
      rows.push_back(db::Record{r.row.row, r.row.layout.get()});
      if (r.focus_row) focus.push_back(table_record::store::FocusMark(table, r.id, r.focus_user, r.focus));
      parents.insert(parents.end(), r.parents.begin(), r.parents.end());
      if (r.asset) assets.push_back(db::Record{r.asset->row, r.asset->layout.get()});
    }
    // Independent INSERTs: on a server they go with the commit, in one round trip.
    tx.Batch([&](db::SimpleClient& batch) {
      CreateInParts(&rows, [&](std::vector<db::Record>* part) { batch.Create(c, project, table, part); });
      CreateInParts(&focus, [&](std::vector<db::Record>* part) {
        table_record::store::CreateFocusMarksByTx(c, batch, project, part);
      });
      if (!parents.empty()) {
        std::vector<db::Record> links;
        // The link rows share one fixed layout, unlike the records and per-asset rows, which bring
        // their own.
        for (auto& p : parents) links.push_back(db::Record{std::move(p), &entity::TableDataParent().Table()});
        CreateInParts(&links, [&](std::vector<db::Record>* part) {
          table_record::store::CreateParentLinksByTx(c, batch, project, part);
        });
      }
      CreateInParts(&assets, [&](std::vector<db::Record>* part) {
        table_record::store::CreateRecordAssetsByTx(c, batch, project, part);
      });
    });
  });
}

void BatchWrites::DeleteRecord(const ctx::Context& c, const DeleteInput& in) const {
  const json::value id(in.id);
  // Independent deletes: on a server they go with the commit, in one round trip.
  layouts_.Repaired(
      in.project, in.table, in.definition,
      [&](db::SimpleClient& on) {
        on.Batch([&](db::SimpleClient& tx) {
          tx.DeleteByID(c, in.project, in.table, db::Param(in.id));
          // The flag chooses which per-asset rows go with the record; for an archived record the
          // parent links and focus marks are left alone.
          if (in.archive) {
            table_record::store::DeleteRecordAssetsByTx(c, tx, in.project, in.model, id, /*archived=*/true);
          } else {
            table_record::store::DeleteParentLinksByTx(c, tx, in.project, in.model, id);
            table_record::store::DeleteRecordAssetsByTx(c, tx, in.project, in.model, id, /*archived=*/false);
            if (in.is_device) table_record::store::DeleteFocusMarksByTx(c, tx, in.project, in.model, id, &in.user_id);
          }
          // The caller's extra statements run on the same batch, so they are committed or dropped
          // with the delete. They can run twice if the body is repeated.
          if (in.joined) (*in.joined)(tx);
        });
      },
      in.ordered);
}

int64_t BatchWrites::DeleteRecords(const ctx::Context& c, const std::string& project, const json::object& definition,
                                   const std::string& table, const std::vector<std::string>& ids,
                                   bool is_device) const {
  // Without ids no transaction is opened.
  if (ids.empty()) return 0;
  int64_t removed = 0;
  layouts_.Repaired(project, table, &definition, [&](db::SimpleClient& tx) {
    // the body runs again after a repair
    removed = DeleteOn(tx, c, project, definition, table, ids, is_device);
  });
  return removed;
}

// The record, its links and its per-asset row take the new id in one transaction, so no link is
// left pointing at the old id if a step fails. Only the id column is set on the record; its other
// values stay.
void BatchWrites::ChangeID(const ctx::Context& c, const std::string& project, const std::string& table,
                           const std::string& id, const std::string& new_id, const std::string& user_id) const {
  layouts_.Repaired(project, table, nullptr, [&](db::SimpleClient& tx) {
    db::Record renamed;
    renamed.row.Set("id", new_id);
    tx.Update(c, project, table, db::Param(id), renamed);
    table_record::store::RenameRecordLinksByTx(c, tx, project, table, id, new_id, user_id);
    // The per-asset row keeps its settings under the new id.
    table_record::store::RenameRecordAssetByTx(c, tx, project, table, id, new_id);
  });
}

// Applies each record's own row, then each per-asset row, then the values common to inc.ids. The
// common update comes last, so where it sets a column that a record's own row also set, the common
// value stands.
void BatchWrites::IncrementWrap(const ctx::Context& c, const std::string& project, const std::string& table,
                                const Increments& inc) const {
  try {
    layouts_.db().Transaction([&](db::SimpleClient& tx) {
      for (const auto& [id, row] : inc.records) {
        tx.Update(c, project, table, db::Param(id), db::Record{row.row, row.layout.get()});
      }
      for (const auto& [id, row] : inc.assets) {
        table_record::store::UpdateRecordAssetsByTx(c, tx, project, table, json::value(id),
                                                    db::Record{row.row, row.layout.get()});
      }
      // Both parts are needed: common values without ids would give a filter over an empty list,
      // and ids without common values have nothing to write.
      if (inc.common && !inc.ids.empty()) {
        tx.UpdateMany(c, project, table, Filter({{"id", db::TextList(inc.ids)}}),
                      db::Record{inc.common->row, inc.common->layout.get()});
      }
    });
  } catch (...) {
    // The transaction has already been left by the exception when Fail receives it, so none of the
    // increments is kept.
    Fail(std::current_exception());
  }
}

}  // namespace record::write::store

// The parent links and focus marks of a model's records that the record writes make on
// their transactions (table_record/reads.h).
#include <string>
#include <utility>
#include <vector>

#include "core/table_record/reads.h"
#include "core/table_record/store/store.h"
#include "lib/db/client.h"
#include "lib/db/query_option.h"
#include "lib/entity/kinds.h"

namespace table_record::store {
namespace {

db::QueryOption Filter(json::object filter) {
  db::QueryOption q;
  q.filter = std::move(filter);
  return q;
}

// A record with one column set, the new value for an UpdateMany of RenameRecordLinksByTx.
db::Record Set(const char* column, const std::string& value) {
  db::Record r;
  r.row.Set(column, value);
  return r;
}

}  // namespace

void CreateParentLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                           std::vector<db::Record>* links) {
  // An empty list is accepted and inserts nothing.
  if (links->empty()) return;
  tx.Create(c, project, kParentTable, links);
}

void CreateFocusMarksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          std::vector<db::Record>* marks) {
  if (marks->empty()) return;
  tx.Create(c, project, kFocusTable, marks);
}

// Only builds the mark, from the kind's new row with four columns set; CreateFocusMarksByTx is
// what inserts it.
db::Record FocusMark(const std::string& model, const std::string& record, const std::string& user_id, bool focus) {
  const auto& kind = entity::TableDataStatusFocus();
  entity::Row mark = kind.NewRow();
  mark.Set("tableId", model);
  mark.Set("tableDataId", record);
  mark.Set("userId", user_id);
  mark.Set("focus", focus);
  // The record takes the address of the kind's table description, not a copy, so the description
  // must outlive the record.
  return db::Record{std::move(mark), &kind.Table()};
}

// Matches the records at the child end alone; links that name them as parent ("tableDataParentId")
// are left in place.
void DeleteParentLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                           const std::string& model, const json::value& records) {
  tx.DeleteFilter(c, project, kParentTable, Filter({{"tableId", model}, {"tableDataId", records}}));
}

void DeleteFocusMarksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          const std::string& model, const json::value& records, const std::string* user_id) {
  json::object filter{{"tableId", model}, {"tableDataId", records}};
  // With a null `user_id` the filter stays at model and records, so the marks of all users go;
  // otherwise just that user's.
  if (user_id) filter["userId"] = *user_id;
  tx.DeleteFilter(c, project, kFocusTable, Filter(std::move(filter)));
}

// Changes the flag on one user's mark of one record. It builds no full mark, as only "focus" is
// set; a first mark comes from FocusMark.
void SetFocusByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, const std::string& model,
                  const std::string& record, const std::string& user_id, bool focus) {
  db::Record mark;
  mark.row.Set("focus", focus);
  tx.UpdateMany(c, project, kFocusTable, Filter({{"userId", user_id}, {"tableId", model}, {"tableDataId", record}}),
                mark);
}

void RenameRecordLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                           const std::string& model, const std::string& id, const std::string& new_id,
                           const std::string& user_id) {
  tx.UpdateMany(c, project, kParentTable, Filter({{"tableDataId", id}, {"tableId", model}}),
                Set("tableDataId", new_id));
  // The parent end of the links, after the child end above. The two updates filter on separate
  // columns, so neither hides rows from the other: a link from a1 to a1 within m1, renamed to a2,
  // first becomes a2 to a1 and then a2 to a2.
  tx.UpdateMany(c, project, kParentTable, Filter({{"tableParentId", model}, {"tableDataParentId", id}}),
                Set("tableDataParentId", new_id));
  tx.UpdateMany(c, project, kFocusTable, Filter({{"tableId", model}, {"tableDataId", id}, {"userId", user_id}}),
                Set("tableDataId", new_id));
}

}  // namespace table_record::store

/*
 * Writes department link rows that also name a table, wrapping each given row in a db::Record with
 * the link table's description. Saving goes straight through the client, while deleting and
 * replacing run in the caller's transaction.
 */
#include "core/dept/reads.h"

#include "lib/db/client.h"
#include "lib/db/query_option.h"
#include "lib/entity/kinds.h"

namespace dept::store {

namespace {

std::vector<db::Record> Records(const std::vector<entity::Row>& links) {
  std::vector<db::Record> records;
  for (const auto& link : links) records.push_back(db::Record{link, &entity::UserDept().Table()});
  return records;
}

}  // namespace

void SaveRecordLinks(const ctx::Context& c, db::Client& db, const std::string& project,
                     const std::vector<entity::Row>& links) {
  if (links.empty()) return;
  std::vector<db::Record> records = Records(links);
  db.Save(c, project, entity::UserDept().TableName(), &records);
}

// Both columns must match, so the department's links for other tables stay.
void DeleteRecordLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                           const std::string& dept_id, const std::string& table) {
  db::QueryOption q;
  q.filter = json::object{{"departmentId", dept_id}, {"tableId", table}};
  tx.DeleteFilter(c, project, entity::UserDept().TableName(), std::move(q));
}

// The delete has to come first, because its filter would also match new rows of the same
// department and table. An empty list just clears the old links.
void ReplaceRecordLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                            const std::string& dept_id, const std::string& table,
                            const std::vector<entity::Row>& links) {
  DeleteRecordLinksByTx(c, tx, project, dept_id, table);
  if (links.empty()) return;
  std::vector<db::Record> records = Records(links);
  tx.Create(c, project, entity::UserDept().TableName(), &records);
}

}  // namespace dept::store

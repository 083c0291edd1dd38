/*
 * Deletes a project's log rows by the caller's filter, and puts a given row back through the
 * caller's transaction handle.
 */
#include <utility>
#include <vector>

#include "core/oplog/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace oplog::store {

int64_t DeleteEntries(const ctx::Context& c, db::SimpleClient& db, const std::string& project,
                      const db::QueryOption& filter) {
  return db.DeleteFilter(c, project, entity::LogSchema().TableName(), filter);
}

void PutBackEntryByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                      const entity::Row& entry) {
  // The row goes back under the id it already carries, since nothing here makes a new one.
  std::vector<db::Record> rows{{entry, &entity::LogSchema().Table()}};
  tx.Replace(c, project, entity::LogSchema().TableName(), rows);
}

}  // namespace oplog::store

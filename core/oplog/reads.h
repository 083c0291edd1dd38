// What the operation-log store offers other domains' stores: the writes of "log" that user
// management makes when it deletes a user, and the retention's deletes and restores, on
// the caller's client or transaction.
#pragma once

#include <cstdint>
#include <string>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"

namespace db {
class SimpleClient;
}

namespace oplog::store {

// Clears the recorded contents ("tableData") of the user's entries through the caller's
// transaction; the entries themselves stay. Failures pass unchanged.
void ClearUserEntriesByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          const std::string& user_id);

// Deletes the entries the option's filter selects; answers how many. Failures pass
// unchanged.
int64_t DeleteEntries(const ctx::Context& c, db::SimpleClient& db, const std::string& project,
                      const db::QueryOption& filter);

// Writes the entry back over any of its id (an archived entry restored), on the caller's
// transaction.
void PutBackEntryByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                      const entity::Row& entry);

}  // namespace oplog::store

// What the department store offers other domains' stores: the writes of "user_dept" that
// user management and the department records' writes make, on their client or transaction.
#pragma once

#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db

namespace dept::store {

// The writes of "user_dept" through the caller's transaction; failures pass unchanged, the
// caller's transaction decides what is kept. CreateUserLinksByTx inserts the links in one
// statement (none: nothing). ReplaceUserLinksByTx deletes every link of the user, then
// inserts `links` (none: the user belongs to no department).
void CreateUserLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                         const std::vector<entity::Row>& links);
void ReplaceUserLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          const std::string& user_id, const std::vector<entity::Row>& links);

// The links of department records (store_record_links.cc): stores the links (each a user,
// a department and the department-type model), a link already stored overwritten; none:
// nothing. Failures pass unchanged.
void SaveRecordLinks(const ctx::Context& c, db::Client& db, const std::string& project,
                     const std::vector<entity::Row>& links);
// The department's links of the department-type model `table` deleted, on the caller's
// transaction; ReplaceRecordLinksByTx then inserts `links`. Failures pass unchanged.
void DeleteRecordLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                           const std::string& dept_id, const std::string& table);
void ReplaceRecordLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                            const std::string& dept_id, const std::string& table,
                            const std::vector<entity::Row>& links);

}  // namespace dept::store

// What the role store offers other domains: the administrator check, taken from the
// graph (the role store's module offers it); and the writes of "user_role" that user
// management makes, and of role rows that the dashboard store and a model's removal
// write, on their transactions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db

namespace role::store {

// Whether the user is an administrator of the project: the user row's "isSuper" flag, or
// a link to the role named "超级管理员" (disabled or not). A user id without a row still
// counts through its links. Read failures throw; a project without "user" fails with the
// read-by-id error, missing link or role tables read as no role.
class AdminCheck {
 public:
  virtual ~AdminCheck() = default;
  virtual bool IsAdmin(const ctx::Context& c, std::string_view project, std::string_view user_id) const = 0;
};

// The check over the SQL client, for callers built without the graph.
std::shared_ptr<const AdminCheck> NewAdminCheck(std::shared_ptr<db::Client> db);

// The same check over a client the caller holds (the role store's own reads).
bool AdminRoleCheck(const ctx::Context& c, db::Client& db, const std::string& project, const std::string& user_id);

// The writes of "user_role" through the caller's transaction; failures pass unchanged, the
// caller's transaction decides what is kept. CreateUserLinksByTx inserts the links in one
// statement (none: nothing). ReplaceUserLinksByTx deletes every link of the user, then
// inserts `links` (none: the user keeps no role).
void CreateUserLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                         const std::vector<entity::Row>& links);
void ReplaceUserLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          const std::string& user_id, const std::vector<entity::Row>& links);

// Through the caller's transaction; failures pass unchanged (store_home_references.cc).
// The roles `homes` selects get an empty home dashboard (`{"did":""}`).
void ResetHomeDashboardsByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                             db::QueryOption homes);

// The writes of role rows through the caller's transaction (store_dashboard_rows.cc);
// failures pass unchanged. SetPermissionIfUnchangedByTx writes the role's "permission"
// only where it still holds `stored_text`, and answers the rows written (0: another writer
// got there first).
int64_t SetPermissionIfUnchangedByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                                     const std::string& role_id, const std::string& stored_text,
                                     const entity::Value& permission);

}  // namespace role::store

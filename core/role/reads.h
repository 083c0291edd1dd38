// The role reads other domains' stores call: the administrator check over the caller's
// own client; the writes of "user_role" that user management makes, and of role rows that
// the dashboard store makes, on their transactions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db

namespace role::store {

// The administrator check the role store module offers through the graph, for the domains
// that ask it of their caller: AdminRoleCheck over the store's own client.
class Administrators {
 public:
  virtual ~Administrators() = default;
  virtual bool IsAdmin(const ctx::Context& c, std::string_view project, std::string_view user_id) const = 0;
};

// The same check over a client, for callers built without the graph (tests, tools).
std::shared_ptr<const Administrators> NewAdministrators(std::shared_ptr<db::Client> db);

// Whether the user is an administrator of the project: the user row's "isSuper" flag, or
// a link to the role named "超级管理员" (disabled or not). A user id without a row still
// counts through its links. Read failures throw; a project without "user" fails with the
// read-by-id error, missing link or role tables read as no role.
bool AdminRoleCheck(const ctx::Context& c, db::Client& db, const std::string& project, const std::string& user_id);

// The writes of "user_role" through the caller's transaction; failures pass unchanged, the
// caller's transaction decides what is kept. CreateUserLinksByTx inserts the links in one
// statement (none: nothing). ReplaceUserLinksByTx deletes every link of the user, then
// inserts `links` (none: the user keeps no role).
void CreateUserLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                         const std::vector<entity::Row>& links);
void ReplaceUserLinksByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project,
                          const std::string& user_id, const std::vector<entity::Row>& links);

// The writes of role rows through the caller's transaction (store_dashboard_rows.cc);
// failures pass unchanged. SetPermissionIfUnchangedByTx writes the role's "permission"
// only where it still holds `stored_text`, and answers the rows written (0: another writer
// got there first). ClearHomeDashboardByTx empties the role's home dashboard
// (`{"did":""}`).
int64_t SetPermissionIfUnchangedByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                                     const std::string& role_id, const std::string& stored_text,
                                     const entity::Value& permission);
void ClearHomeDashboardByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project,
                            const std::string& role_id);

}  // namespace role::store

// The data access of roles: the tables "role" and "user_role", the administrator check,
// the role insert inside a caller's transaction, and the Redis entries a role change
// makes stale (the role's cache entry and its members' login contexts).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/kit/member_group.h"
#include "core/role/reads.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db
namespace redisdb {
class Client;
}
namespace cache {
class ChangeNotices;
}

namespace role::store {

// The name of the protected role whose members are administrators, compared byte for byte.
inline constexpr std::string_view kSuperAdminRoleName = "超级管理员";

// Inserts the role (a new object id when its id is empty, written back into *role) and
// its "user_role" links through the caller's transaction. No role is 400/120050015;
// failures pass unchanged, the caller's transaction decides what is kept.
void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* role,
                const std::vector<entity::Row>& links);

struct RolePage {
  int64_t count = 0;  // the total when the option asks for it
  std::vector<entity::Row> rows;
};

// What the role logic reads and writes. Rows are of entity::RoleSchema(); a role read with
// its members carries their ids under carried["userIds"] and their rows under
// related["users"].
class Store : public kit::MemberGroupWrites {
 public:

  // Roles by option. The projection always holds "id" and "name" (and only those when it
  // is empty); a key "users" or "users.<field>" attaches each role's member users with
  // "id", "name" and the named fields, read in one link read and one user read per page
  // (400/120050021 and 400/120050011 wrapping their failures).
  virtual RolePage Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const = 0;
  // The role with its member ids and users; an empty row when no role has the id.
  virtual entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const = 0;
  // The links of those users, and of those roles (none for an empty list).
  virtual std::vector<entity::Row> QueryRoleUser(const ctx::Context& c, std::string_view project,
                                                 const std::vector<std::string>& user_ids) const = 0;
  virtual std::vector<entity::Row> QueryRoleUserByRole(const ctx::Context& c, std::string_view project,
                                                       const std::vector<std::string>& role_ids) const = 0;
  virtual bool IsAdmin(const ctx::Context& c, std::string_view project, std::string_view user_id) const = 0;

  // The writes of a role with its links are kit::MemberGroupWrites'; this one is a
  // transaction of the same kind.
  // Deletes the role and its links.
  virtual void DeleteWrap(const ctx::Context& c, std::string_view project, std::string_view id) const = 0;
  // Sets "disabled" false on the roles that have none; one count read when none has.
  virtual void FillDisabled(const ctx::Context& c, std::string_view project) const = 0;

  // Forgets the role's cache entry and the login contexts of those users, so that the
  // next read and their next request see the change. Failures are logged, not thrown.
  virtual void DropCached(const ctx::Context& c, std::string_view project, std::string_view role_id,
                          const std::vector<std::string>& user_ids) const = 0;
};

// A null Redis client drops no entry. Every committed write announces the project's acting
// users changed (kind "user") to `notices` (may be null) and over Redis.
std::shared_ptr<Store> NewStore(std::shared_ptr<db::Client> db, std::shared_ptr<redisdb::Client> redis,
                                std::shared_ptr<cache::ChangeNotices> notices = nullptr);

}  // namespace role::store

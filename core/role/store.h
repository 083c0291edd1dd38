// The data access of roles: the administrator check over the tables "user", "user_role"
// and "role", and the role insert inside a transaction that the caller holds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class Client;
class SimpleClient;
}  // namespace db

namespace role::store {

// The name of the protected role whose members are administrators, compared byte for byte.
inline constexpr std::string_view kSuperAdminRoleName = "超级管理员";

// Whether the user is an administrator of the project: the user row's "isSuper" flag, or
// a link to the role named kSuperAdminRoleName (disabled or not). A user id without a row
// still counts through its links. Read failures throw; a project without "user" fails
// with the read-by-id error, missing link or role tables read as no role.
bool AdminRoleCheck(const ctx::Context& c, db::Client& db, const std::string& project, const std::string& user_id);

class Role {
 public:
  explicit Role(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  // Inserts the role (a new object id when its id is empty, written back into *role) and
  // its "user_role" links through the caller's transaction. No role is 400/120050015;
  // failures pass unchanged, the caller's transaction decides what is kept.
  static void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* role,
                         const std::vector<entity::Row>& links);

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace role::store

/*
 * The returned closure shares ownership of both store handles and holds its own copy of the root
 * id, so it can outlive this call; the root user is recognised without a read.
 */
#include "core/user/face/privileged_caller.h"

#include <utility>

#include "core/role/face/admin_check.h"
#include "core/user/reads.h"
#include "lib/entity/kinds.h"

namespace user::logic {

frame::CallerCheck PrivilegedCaller(std::shared_ptr<db::Client> db, std::shared_ptr<const user::store::Reads> users,
                                  std::string root_user) {
  return [db = std::move(db), users = std::move(users), root = std::move(root_user)](
             const ctx::Context& c, const std::string& project, const std::string& user_id) {
    // An empty root_user would otherwise match an empty caller.
    if (user_id.empty()) return false;
    if (user_id == root || role::logic::AdminRoleCheck(c, *db, project, user_id)) return true;
    return users && entity::ActsForService(users->Get(c, project, user_id), root);
  };
}

}  // namespace user::logic

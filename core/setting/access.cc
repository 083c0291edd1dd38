#include "core/setting/access.h"

#include "core/role/logic.h"
#include "core/user/reads.h"
#include "lib/db/client.h"

namespace setting::logic {

Access::Access(std::shared_ptr<db::Client> db, std::shared_ptr<const user::store::Reads> users, std::string root_user)
    : db_(std::move(db)), users_(std::move(users)), root_user_(std::move(root_user)) {}

bool Access::Privileged(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  if (user_id.empty()) return false;
  if (user_id == root_user_) return true;
  if (role::logic::AdminRoleCheck(c, *db_, project, user_id)) return true;
  return users_ && users_->Get(c, project, user_id).Text("type") == "app";
}

}  // namespace setting::logic

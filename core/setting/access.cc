#include "core/setting/access.h"

#include "core/role/face/caller_check.h"

namespace setting::logic {

Access::Access(std::shared_ptr<db::Client> db, std::shared_ptr<const user::store::Reads> users, std::string root_user)
    : privileged_(role::logic::PrivilegedCaller(std::move(db), std::move(users), std::move(root_user))) {}

bool Access::Privileged(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  return privileged_(c, project, user_id);
}

}  // namespace setting::logic

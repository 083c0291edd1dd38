// The users an ordinary caller may see, through the data permissions: the users named by
// the records of the caller's record filters (each model's user field), the users of the
// caller's departments per department-type table, and the caller.
#pragma once

#include <memory>

#include "core/user/logic_impl.h"

namespace db {
class Client;
}
namespace permission::logic {
class NodeFilters;
}

namespace user {

class PermittedUsers : public logic::Visibility {
 public:
  // Without `permissions` (a start order without the data permissions) a caller sees only
  // the own user.
  PermittedUsers(std::shared_ptr<db::Client> db, std::shared_ptr<const store::User> users,
                 std::shared_ptr<const permission::logic::NodeFilters> permissions);

  std::vector<std::string> VisibleUsers(const ctx::Context& c, const std::string& project,
                                        const std::string& user_id) const override;

 private:
  std::shared_ptr<db::Client> db_;
  std::shared_ptr<const store::User> users_;
  std::shared_ptr<const permission::logic::NodeFilters> permissions_;
};

}  // namespace user

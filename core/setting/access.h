// Who may write the settings and see their credentials: the root user, administrators of
// the project and the service's own identities (application users). An empty caller is
// none of them.
#pragma once

#include <memory>
#include <string>

#include "core/role/face/caller_check.h"
#include "lib/context/context.h"

namespace db {
class Client;
}
namespace user::store {
class Reads;
}

namespace setting::logic {

class Access {
 public:
  Access(std::shared_ptr<db::Client> db, std::shared_ptr<const user::store::Reads> users, std::string root_user);
  // Read failures throw.
  bool Privileged(const ctx::Context& c, const std::string& project, const std::string& user_id) const;

 private:
  role::logic::CallerCheck privileged_;
};

}  // namespace setting::logic

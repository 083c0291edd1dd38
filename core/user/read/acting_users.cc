// The acting users from the process cache that change notices keep true.
#include "core/user/read/acting_users.h"

#include <utility>

#include "core/role/face/admin_check.h"
#include "lib/cache/change_notices.h"
#include "lib/entity/credential.h"

namespace user {

namespace {

// The form of the entries: other readers keep forms of their own under the same kind and id.
constexpr std::string_view kForm = "acting";

// A missing user is not kept: the next read after his creation finds him.
struct NoSuchUser {};

class CachedActingUsers final : public face::ActingUsers {
 public:
  CachedActingUsers(std::shared_ptr<const store::Reads> users, std::shared_ptr<cache::ChangeNotices> notices)
      : users_(std::move(users)), notices_(std::move(notices)) {}

  std::shared_ptr<const face::ActingUser> Get(const ctx::Context& c, std::string_view project,
                                              std::string_view id) const override {
    if (!notices_) return std::make_shared<const face::ActingUser>(Read(c, project, id));
    try {
      return notices_->Get<face::ActingUser>(project, cache::kUserKind, id, kForm, [&] {
        face::ActingUser user = Read(c, project, id);
        if (user.row.Text("id").empty()) throw NoSuchUser{};
        return user;
      });
    } catch (const NoSuchUser&) {
      return std::make_shared<const face::ActingUser>();
    }
  }

 private:
  face::ActingUser Read(const ctx::Context& c, std::string_view project, std::string_view id) const {
    face::ActingUser user;
    user.row = users_->Get(c, project, id);
    entity::DropSecretColumns(user.row);
    user.admin = role::logic::AdminRoleCheck(user.row);
    return user;
  }

  std::shared_ptr<const store::Reads> users_;
  std::shared_ptr<cache::ChangeNotices> notices_;  // may be null: every call reads the store
};

}  // namespace

std::shared_ptr<face::ActingUsers> NewActingUsers(std::shared_ptr<const store::Reads> users,
                                                        std::shared_ptr<cache::ChangeNotices> notices) {
  return std::make_shared<CachedActingUsers>(std::move(users), std::move(notices));
}

}  // namespace user

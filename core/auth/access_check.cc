#include "core/auth/access_check.h"

#include <optional>

#include "core/role/face/admin_check.h"
#include "lib/auth/token_authority.h"
#include "lib/auth/token_check.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace auth {
namespace {

using frame::Access;

// The read of a missing row (or of a project without tables).
bool IsNotFound(const errors::ResponseError& e) { return e.code() == errors::ErrNotFound.code(); }

// The user's row; none for a user who is gone or a project without users.
std::optional<entity::Row> UserRow(const ctx::Context& c, db::Client& db, const std::string& project,
                                   const std::string& user_id) {
  const entity::Schema& users = entity::UserSchema();
  entity::Row row;
  try {
    if (!db.FindByID(c, project, users.TableName(), user_id, &row, &users.Table())) return std::nullopt;
  } catch (const errors::ResponseError& e) {
    if (IsNotFound(e)) return std::nullopt;
    throw;
  }
  return row;
}

class CallerAccess final : public frame::AccessCheck {
 public:
  explicit CallerAccess(AccessDeps deps) : d_(std::move(deps)) {}

  void Require(const ctx::Context& c, Access kind, const frame::Presented& p) const override {
    if (kind == Access::kPublic) return;
    if (p.token.empty()) throw errors::ErrNotToken;
    const VerifiedToken* verified = c.Get(kVerifiedTokenKey);
    const TokenOwner owner =
        verified != nullptr && verified->token == p.token ? verified->owner : d_.tokens->ParseUserID(p.token);
    // A token speaks for its own project only.
    if (owner.project_id != p.project) throw errors::ErrNoPerm;
    if (Allows(c, kind, p.project, owner.user_id)) return;
    throw errors::ErrNoPerm;
  }

 private:
  bool Allows(const ctx::Context& c, Access kind, const std::string& project, const std::string& user) const {
    const bool root = !d_.root_user.empty() && user == d_.root_user;
    switch (kind) {
      case Access::kUser:
      case Access::kOwn:
        return true;
      case Access::kRoot:
        return root;
      case Access::kAdmin:
        return root || IsAdmin(c, project, user);
      case Access::kService:
        return root || ActsForService(c, *d_.db, project, user, d_.root_user);
      case Access::kPublic:
      case Access::kUndeclared:
        break;
    }
    return false;
  }

  bool IsAdmin(const ctx::Context& c, const std::string& project, const std::string& user) const {
    try {
      // A share user stands for whoever holds its link: never an administrator, even a
      // super one.
      if (const auto row = UserRow(c, *d_.db, project, user); row && row->Text("type") == "share") return false;
      return role::logic::AdminRoleCheck(c, *d_.db, project, user);
    } catch (const errors::ResponseError& e) {
      if (IsNotFound(e)) return false;  // a token of a user who is gone
      throw;
    }
  }

  AccessDeps d_;
};

}  // namespace

bool ActsForService(const ctx::Context& c, db::Client& db, const std::string& project, const std::string& user_id,
                    const std::string& root_user) {
  const std::optional<entity::Row> found = UserRow(c, db, project, user_id);
  return found && entity::ActsForService(*found, root_user);
}

std::shared_ptr<const frame::AccessCheck> NewAccessCheck(AccessDeps deps) {
  return std::make_shared<CallerAccess>(std::move(deps));
}

}  // namespace auth

#include "core/auth/access_check.h"

#include <optional>

#include "core/auth/caller_store.h"
#include "core/role/reads.h"
#include "lib/auth/token_authority.h"
#include "lib/auth/token_check.h"
#include "lib/errors/response_error.h"

namespace auth {
namespace {

using frame::Access;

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
      if (const auto row = CallerRow(c, *d_.db, project, user); row && row->Text("type") == "share") return false;
      return d_.admins->IsAdmin(c, project, user);
    } catch (const errors::ResponseError& e) {
      if (e.code() == errors::ErrNotFound.code()) return false;  // a token of a user who is gone
      throw;
    }
  }

  AccessDeps d_;
};

}  // namespace

std::shared_ptr<const frame::AccessCheck> NewAccessCheck(AccessDeps deps) {
  return std::make_shared<CallerAccess>(std::move(deps));
}

}  // namespace auth

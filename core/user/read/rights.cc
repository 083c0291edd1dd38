// Who may write what of a user: the root user's row by the root user alone (whoever else
// asks, the service included), the administrator flag likewise, rights keys only by the
// root user or an administrator, another user's password likewise, the
// super-administrator role by the root user alone, and an own password only with the old
// one. Decided before anything is read for the write or written.
#include <algorithm>
#include <set>

#include "core/user/read/rights.h"
#include "core/role/reads.h"
#include "core/user/logic_support.h"
#include "core/user/store.h"
#include "lib/crypto/password.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace user::logic {

namespace {

// The keys that grant rights or decide on them.
constexpr std::string_view kRightsKeys[] = {
    "roles",        "rolesIds",      "department",    "departmentIds", "isSuper",    "disabled",
    "examineType",  "examineStatus", "examineFinal",  "examineObj",    "tableSetting", "tableDataSetting",
    "permission",   "allPermission",
};

// The role seeded with every project, and the name that makes any role the administrators'.
constexpr std::string_view kSeededSuperRoleId = "63bbe63057ed18243e9d9d02";
constexpr std::string_view kSuperRoleName = "超级管理员";

bool CarriesPassword(const json::object& doc) {
  return !json::TextAt(doc, "password").empty() || !json::TextAt(doc, "password2").empty();
}

// The role ids a document links, from "roles" (ids or documents with an "id") and "rolesIds".
std::set<std::string> NamedRoles(const json::object& doc) {
  std::set<std::string> ids;
  for (const char* key : {"roles", "rolesIds"}) {
    const json::value* v = doc.if_contains(key);
    if (v == nullptr || v->is_null()) continue;
    for (const json::value& id : FormatedList(*v)) {
      if (id.is_string() && !id.get_string().empty()) ids.emplace(id.get_string());
    }
  }
  return ids;
}

}  // namespace

void ThrowWrongOldPassword() { throw std::runtime_error("传入参数中旧密码不正确"); }

Rights::Rights(const Settings& settings, const Deps& deps) : settings_(settings), deps_(deps) {}

bool Rights::IsAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  if (!user_id.empty() && user_id == settings_.root_user) return true;
  return deps_.admins->IsAdmin(c, project, user_id);
}

bool Rights::ActsForService(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  return !user_id.empty() && entity::ActsForService(deps_.store->Get(c, project, user_id), settings_.root_user);
}

bool Rights::LinksSuperRole(const ctx::Context& c, const std::string& project, const std::string& id,
                            const json::object& doc) const {
  std::set<std::string> named = NamedRoles(doc);
  if (named.empty()) return false;
  if (!id.empty()) {
    // Links the user holds already are no new grant.
    for (const auto& link : deps_.store->QueryUserRole(c, project, {id})) named.erase(link.Text("roleId"));
  }
  if (named.empty()) return false;
  if (named.count(std::string(kSeededSuperRoleId)) > 0) return true;
  const std::vector<entity::Row> found = deps_.store->RoleNames(c, project, named);
  return std::any_of(found.begin(), found.end(),
                     [](const entity::Row& r) { return r.Text("name") == kSuperRoleName; });
}

bool Rights::ChangesSuperFlag(const ctx::Context& c, const std::string& project, const std::string& id,
                              const json::object& doc) const {
  const json::value* given = doc.if_contains("isSuper");
  if (given == nullptr || given->is_null()) return false;
  const bool wanted = IsTrue(doc, "isSuper");
  if (id.empty()) return wanted;
  const bool* stored = std::get_if<bool>(&deps_.store->Get(c, project, id).Get("isSuper"));
  return (stored != nullptr && *stored) != wanted;
}

void Rights::CheckWriteRights(const ctx::Context& c, const std::string& project, const Caller& caller,
                              const std::string& id, const json::object& doc) const {
  const bool root = !settings_.root_user.empty() && caller.user_id == settings_.root_user;
  if (!root) {
    if (!id.empty() && id == settings_.root_user) throw errors::ErrNoPerm;
    if (ChangesSuperFlag(c, project, id, doc)) throw errors::ErrNoPerm;
  }
  // The service's other writes (the root user or an application user root made) are
  // checked by the frame.
  if (caller.request_type == "service") return;
  const bool own = !id.empty() && id == caller.user_id;
  if (!root) {
    if (IsAdmin(c, project, caller.user_id)) {
      if (LinksSuperRole(c, project, id, doc)) throw errors::ErrNoPerm;
    } else {
      // An ordinary caller writes only the own user, and none of its rights.
      if (!own) throw errors::ErrNoPerm;
      for (const std::string_view key : kRightsKeys) {
        if (doc.contains(key)) throw errors::ErrNoPerm;
      }
    }
  }
  // Whoever changes the own password proves the old one, so that a token alone cannot.
  if (!own || !CarriesPassword(doc)) return;
  const std::string stored = deps_.store->Get(c, project, id).Text("password");
  const std::string old_password = json::TextAt(doc, "old_password");
  if (old_password.empty() || stored.empty() || !crypto::VerifyPassword(stored, old_password)) ThrowWrongOldPassword();
}

}  // namespace user::logic

/*
 * Answers whether a user administers a project, and merges the permissions a user has from roles
 * and from an own list. The administrator check has two forms: one asks the store through a
 * client, the other reads a user row whose roles are already loaded. RootOrAdministrator works
 * through the Role interface, so either the small StoredRole or the full role logic can stand
 * behind it.
 */
#include "core/role/logic.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <variant>

#include "core/role/face/admin_check.h"
#include "core/role/face/permission_list.h"
#include "core/role/face/role_insert.h"
#include "core/role/store.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"

namespace role::logic {

namespace {

class StoredRole : public Role {
 public:
  explicit StoredRole(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}

  json::object AdminRoleCheck(const ctx::Context& c, const std::string& project,
                              const std::string& user_id) const override {
    return {{"data", store::AdminRoleCheck(c, *db_, project, user_id)}};
  }

 private:
  std::shared_ptr<db::Client> db_;
};

// The permission list of a role or user document; absent (false) when the key is missing
// or null. Entries must be texts.
bool TextList(const json::object& doc, std::vector<std::string>* out) {
  const json::value* list = doc.if_contains("permission");
  if (list == nullptr || list->is_null()) return false;
  if (!list->is_array()) throw std::invalid_argument("permission is not a list");
  // GetPermissionList reuses one vector for several documents, so earlier entries must go. On a
  // false return the vector is left as it was, so callers must test the result before using it.
  out->clear();
  for (const auto& entry : list->get_array()) {
    if (!entry.is_string()) throw std::invalid_argument("permission entry is not a text");
    out->emplace_back(entry.get_string());
  }
  return true;
}

void AppendOnce(std::vector<std::string>& list, const std::string& entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
}

}  // namespace

std::shared_ptr<Role> NewRole(std::shared_ptr<db::Client> db) { return std::make_shared<StoredRole>(std::move(db)); }

bool AdminRoleCheck(const entity::Row& user) {
  // get_if gives null when the column holds something other than a bool, such as null; the roles
  // then decide.
  if (const bool* flag = std::get_if<bool>(&user.Get("isSuper")); flag != nullptr && *flag) return true;
  const auto roles = user.related.find("roles");
  // The row must come with its "roles" relation loaded; without it a member of the administrator
  // role is answered false.
  if (roles == user.related.end()) return false;
  return std::any_of(roles->second.begin(), roles->second.end(),
                     [](const entity::Row& r) { return r.Text("name") == store::kSuperAdminRoleName; });
}

bool RootOrAdministrator(const Role& roles, const ctx::Context& c, const std::string& project,
                         const std::string& user_id, const std::string& root_user) {
  if (user_id.empty()) return false;
  // Compared before the store is asked, so the root user passes without a read. An empty root_user
  // matches nobody.
  if (!root_user.empty() && user_id == root_user) return true;
  const json::object answer = roles.AdminRoleCheck(c, project, user_id);
  const json::value* admin = answer.if_contains("data");
  return admin != nullptr && admin->is_bool() && admin->get_bool();
}

void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, entity::Row* role,
                const std::vector<entity::Row>& links) {
  store::CreateByTx(c, tx, project, role, links);
}

// The order of the roles matters: an ordinary role clears its entries from the blacklists before
// it, not from those after it. Blacklist "a" then ordinary "a" leaves nothing blacklisted; the
// other way round, "a" is in both lists.
PermissionList GetPermissionList(const ctx::Context&, const std::string&, db::Client*, const entity::Row& user) {
  const json::object doc = entity::UserSchema().FromEntity(user);
  PermissionList out;
  std::map<std::string, int> blacklist_counts;
  int blacklist_roles = 0;
  std::vector<std::string> entries;
  if (const json::value* roles = doc.if_contains("roles"); roles != nullptr && roles->is_array()) {
    for (const auto& r : roles->get_array()) {
      // A role without a list is skipped before it is counted, whereas a blacklist with an empty
      // list still raises blacklist_roles.
      if (!r.is_object() || !TextList(r.get_object(), &entries)) continue;
      const json::value* black = r.get_object().if_contains("isBlackList");
      if (black != nullptr && black->is_bool() && black->get_bool()) {
        for (const auto& e : entries) ++blacklist_counts[e];
        ++blacklist_roles;
        continue;
      }
      for (const auto& e : entries) {
        blacklist_counts.erase(e);
        AppendOnce(out.permissions, e);
      }
    }
  }
  for (const auto& [entry, count] : blacklist_counts) {
    // Only an entry that every counted blacklist names is kept: {"a","b"} and {"b","c"} give b a
    // count of 2 out of 2, while a and c have 1.
    if (count == blacklist_roles) out.blacklisted.push_back(entry);
  }
  // The user's own entries come last and leave the blacklist counts alone, so "a" can be both
  // permitted and blacklisted.
  if (TextList(doc, &entries)) {
    for (const auto& e : entries) AppendOnce(out.permissions, e);
  }
  return out;
}

}  // namespace role::logic

// The add permission: the "add" entry of a model's settings admits users relative to the
// model's creator, and the add check runs the admission over the user table.
#include <algorithm>

#include "core/record/errors.h"
#include "core/role/reads.h"
#include "core/permission/logic_impl.h"
#include "core/permission/filter/logic_support.h"
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/util/loose_values.h"

namespace permission::logic {

using namespace detail;

namespace {

constexpr std::string_view kID = "id";

}  // namespace

// Builds the user query that decides an add. Each kind in the "add" entry's permissionLimit
// becomes a condition on the user id, worked out from the creator's departments and roles or from
// ids listed in the entry, and the conditions join the caller's query as alternatives. With
// apps_only, the department and role lookups keep application users only.
json::object TableDataImpl::AddDecider(const ctx::Context& c, const std::string& project, const std::string& query_string,
                                   const json::object& creator, json::array& permission_list,
                                   const std::string& operation_type, bool apps_only) const {
  const entity::Row creator_row = entity::UserSchema().ToEntity(creator);
  // This may be the cached context or the older form, so both shapes of the department members can
  // reach DeptMap.
  const json::object creator_info = GetUserInfo(c, project, creator_row);
  const auto own = DeptMap(creator_info.if_contains("department"));
  const auto cascade = DeptMap(creator_info.if_contains("departmentIDList"));
  const std::string creator_id = TextOf(creator.if_contains("id"));

  // The ids of the users the filter finds (only application users for the App form).
  auto admitted = [&](json::object filter) {
    if (apps_only) filter["type"] = "app";
    return UsersOrNever(kID, UserIDs(c, project, std::move(filter)));
  };
  auto by_departments = [&](const std::vector<std::pair<std::string, std::vector<std::string>>>& departments) {
    std::vector<std::string> linked = LinkedUsers(*deps_.users, c, project, departments);
    // A condition is added even when nobody is linked. Leaving it out could empty the list of
    // conditions, and the query would then come back without any restriction.
    if (linked.empty()) return Never(kID);
    return admitted({{"id", ToArray(linked)}});
  };

  auto by_roles = [&](const std::vector<std::string>& role_ids) {
    std::vector<std::string> holders = RoleHolders(*deps_.users, c, project, role_ids);
    if (holders.empty()) return Never(kID);
    return admitted({{"id", ToArray(holders)}});
  };

  json::array conditions;
  for (auto& element : permission_list) {
    // For an operation other than "add" no condition is gathered, and the caller's query comes
    // back as decoded.
    if (!element.is_object() || operation_type != "add") continue;
    json::value* entry_value = element.get_object().if_contains("add");
    if (entry_value == nullptr || !entry_value->is_object()) continue;
    json::object& entry = entry_value->get_object();
    for (const std::string& kind : Texts(entry.if_contains("permissionLimit"))) {
      if (kind == "self") {
        conditions.emplace_back(json::object{{kID, creator_id}});
      } else if (kind == "public") {
        // Public ends the search at once and discards conditions gathered before it:
        // ["self","public"] answers the plain query.
        return DecodeQuery(query_string);
      } else if (kind == "sameRole") {
        const std::vector<std::string> roles = Texts(creator.if_contains("rolesIds"));
        conditions.emplace_back(by_roles(roles));
      } else if (kind == "specificRole") {
        // A missing list adds no condition, unlike a list whose roles nobody holds, which adds
        // Never.
        if (auto roles = EntryIDs(entry, "roles")) {
          conditions.emplace_back(by_roles(*roles));
        }
      } else if (kind == "specificUser") {
        // The listed ids are used directly, without the application-user lookup, so apps_only does
        // not narrow them here; CheckAdd sets the type on its own final filter.
        if (auto users = EntryIDs(entry, "users")) conditions.emplace_back(AnyOf(kID, *users));
      } else if (kind == "sameDepartment") {
        conditions.emplace_back(by_departments(own));
      } else if (kind == "cascadeDepartment") {
        conditions.emplace_back(by_departments(cascade));
      } else if (kind == "specificDepartment") {
        const json::value* listed = entry.if_contains("department");
        if (listed != nullptr && listed->is_object()) conditions.emplace_back(by_departments(DeptMap(listed)));
      }
    }
  }

  json::object query = DecodeQuery(query_string);
  // Settings without a usable "add" kind restrict nothing, so the caller's query stands as it is.
  if (conditions.empty()) return query;
  AddAlternatives(query, std::move(conditions), deps_.db->dialect());
  return query;
}

json::object TableDataImpl::filterPermissionDataSQLAddV2(const ctx::Context& c, const std::string& project,
                                                     const std::string& query_string, const json::object& creator,
                                                     json::array& permission_list,
                                                     const std::string& operation_type) const {
  return AddDecider(c, project, query_string, creator, permission_list, operation_type, false);
}

// Differs from the form above only in apps_only, which limits the users found through departments
// and roles to type "app".
json::object TableDataImpl::filterPermissionDataSQLAddAppV2(const ctx::Context& c, const std::string& project,
                                                        const std::string& query_string, const json::object& creator,
                                                        json::array& permission_list,
                                                        const std::string& operation_type) const {
  return AddDecider(c, project, query_string, creator, permission_list, operation_type, true);
}

// Asks whether the user is still found once the add settings are applied to a query for his own
// id. Root, administrators and models without permission settings or a creator pass before that.
// An unknown creator answers addPermission false, while a user who is not admitted ends in Fail
// with kAddRefused, so callers must handle both outcomes.
json::object TableDataImpl::CheckAdd(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                 const json::object& model) const {
  const json::object may_add{{"addPermission", true}};
  if (IsRoot(user_id) || deps_.admins->IsAdmin(c, project, user_id)) return may_add;
  const json::value* permission = model.if_contains("permission");
  const json::value* creator = model.if_contains("creator");
  std::string creator_id = TextOf(creator);
  // The model may hold its creator as a plain id or as an object with an "id"; both end as the
  // same text.
  if (creator != nullptr && creator->is_object()) creator_id = TextOf(creator->get_object().if_contains("id"));
  if (permission == nullptr || !permission->is_object() || creator_id.empty()) return may_add;

  const json::object info = GetCurrentUserInfo(c, project, user_id);
  const bool is_app = BoolOf(info.if_contains("isApp"));
  const json::object creator_doc = entity::UserSchema().FromEntity(deps_.users->Get(c, project, creator_id));
  if (TextOf(creator_doc.if_contains("id")).empty()) return {{"addPermission", false}};

  // The decider takes a list of settings, so the model's single object is wrapped; the list holds
  // a copy, which leaves the model untouched.
  json::array permissions{*permission};
  // Limits the query to the caller. For user u1, creator u2 and the kind "self", the filter asks
  // for id u1 and the condition for id u2, so no user is found and the add is refused.
  const std::string query = json::Marshal(json::object{{"filter", json::object{{"id", user_id}}}});
  json::object decided = is_app ? filterPermissionDataSQLAddAppV2(c, project, query, creator_doc, permissions, "add")
                                : filterPermissionDataSQLAddV2(c, project, query, creator_doc, permissions, "add");
  json::value* filter = decided.if_contains("filter");
  json::object users_filter = filter != nullptr && filter->is_object() ? filter->get_object() : json::object();
  // Set again here because the public and unrestricted results of the decider carry no type
  // condition.
  if (is_app) users_filter["type"] = "app";
  if (UserIDs(c, project, std::move(users_filter)).empty()) Fail(record::codes::kAddRefused, "当前用户不能进行添加操作");
  return may_add;
}

}  // namespace permission::logic

// The record filters of a model's "view" and "edit" settings: each kind of the entry's
// "permissionLimit" adds one alternative on the record's "creator". A definition that
// cannot be read (no document, an entry that is no document, a limit that is no list or
// names no kind of the operation) adds the alternative that matches nothing: it fails
// closed. An absent entry or limit, an empty list and "public" grant every record.
#include <algorithm>
#include <functional>

#include "core/permission/errors.h"
#include "core/permission/logic_impl.h"
#include "core/permission/filter/logic_support.h"
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/errors/response_error.h"
#include "lib/util/loose_values.h"

namespace permission::logic {

using namespace detail;

namespace {
constexpr std::string_view kCreator = "creator";

// An empty list grants as an absent one does; a list of names none of which is a kind of
// the view and edit entries is a definition that cannot be read.
bool NamesAKind(const std::vector<std::string>& kinds) {
  static constexpr std::string_view kKinds[] = {"self",           "public",           "sameRole",
                                                "specificRole",   "sameDepartment",   "cascadeDepartment",
                                                "specificDepartment"};
  return kinds.empty() || std::any_of(kinds.begin(), kinds.end(), [](const std::string& k) {
           return std::find(std::begin(kKinds), std::end(kKinds), k) != std::end(kKinds);
         });
}
}  // namespace

std::vector<std::string> TableDataImpl::UserIDs(const ctx::Context& c, const std::string& project,
                                            json::object filter) const {
  db::QueryOption q;
  q.filter = std::move(filter);
  return UserIDsOf(deps_.users->Query(c, project, std::move(q)).rows);
}

json::object TableDataImpl::filterPermissionDataSQLV2(const ctx::Context& c, const std::string& project,
                                                  const std::string& query_string, const json::object& user_info,
                                                  json::array& permission_list,
                                                  const std::string& operation_type) const {
  return ViewOrEditFilter(
      c, project, [&] { return DecodeQuery(query_string); }, user_info, permission_list, operation_type);
}

json::object TableDataImpl::filterPermissionDataSQLV2(const ctx::Context& c, const std::string& project,
                                                  json::object query, const json::object& user_info,
                                                  json::array& permission_list,
                                                  const std::string& operation_type) const {
  return ViewOrEditFilter(
      c, project, [&] { return std::move(query); }, user_info, permission_list, operation_type);
}

json::object TableDataImpl::ViewOrEditFilter(const ctx::Context& c, const std::string& project,
                                         const std::function<json::object()>& decode_query,
                                         const json::object& user_info, json::array& permission_list,
                                         const std::string& operation_type) const {
  const json::value* roles_value = user_info.if_contains("roles");
  if (roles_value == nullptr || !roles_value->is_array()) Fail(codes::kNoRoleIDs, "用户的角色ID列表字段不存在或格式错误");
  const std::vector<std::string> roles = Texts(roles_value);
  const auto cascade = DeptMap(user_info.if_contains("departmentIDList"));
  const auto own = DeptMap(user_info.if_contains("department"));
  const json::value* id_value = user_info.if_contains("id");
  if (id_value == nullptr || !id_value->is_string()) Fail(codes::kNoCachedUserID, "用户缓存中用户id字段不存在或类型错误");
  const std::string user_id(id_value->get_string());

  // The creators of the users found by the filter and by the same filter for application users.
  auto creators = [&](json::object filter) {
    std::vector<std::string> ids = UserIDs(c, project, filter);
    filter["type"] = "app";
    std::vector<std::string> apps = UserIDs(c, project, std::move(filter));
    ids.insert(ids.end(), apps.begin(), apps.end());
    return UsersOrNever(kCreator, ids);
  };
  auto department_creators = [&](const auto& departments) {
    std::vector<std::string> linked = LinkedUsers(*deps_.users, c, project, departments);
    if (linked.empty()) return Never(kCreator);
    return creators({{"id", ToArray(linked)}});
  };

  auto role_creators = [&](const std::vector<std::string>& role_ids) {
    std::vector<std::string> holders = RoleHolders(*deps_.users, c, project, role_ids);
    if (holders.empty()) return Never(kCreator);
    return creators({{"id", ToArray(holders)}});
  };

  json::array alternatives;
  for (auto& element : permission_list) {
    // A definition that cannot be read grants no record, rather than every record.
    if (!element.is_object()) {
      alternatives.emplace_back(Never(kCreator));
      continue;
    }
    for (auto& [op, entry_value] : element.get_object()) {
      if ((op != "view" && op != "edit") || op != operation_type) continue;
      if (!entry_value.is_object()) {
        alternatives.emplace_back(Never(kCreator));
        continue;
      }
      json::object& entry = entry_value.get_object();
      const json::value* limit = entry.if_contains("permissionLimit");
      if (limit == nullptr) continue;
      if (!limit->is_array() || !NamesAKind(Texts(limit))) {
        alternatives.emplace_back(Never(kCreator));
        continue;
      }
      for (const std::string& kind : Texts(limit)) {
        if (kind == "self") {
          alternatives.emplace_back(json::object{{kCreator, user_id}});
        } else if (kind == "public") {
          try {
            return decode_query();
          } catch (const std::exception&) {
            return {};
          }
        } else if (kind == "sameRole") {
          alternatives.emplace_back(role_creators(roles));
        } else if (kind == "specificRole") {
          const auto listed = EntryIDs(entry, "roles");
          if (listed && std::none_of(roles.begin(), roles.end(), [&](const std::string& r) {
                return std::find(listed->begin(), listed->end(), r) != listed->end();
              })) {
            alternatives.emplace_back(Never(kCreator));
          }
        } else if (kind == "sameDepartment") {
          alternatives.emplace_back(department_creators(own));
        } else if (kind == "cascadeDepartment") {
          alternatives.emplace_back(department_creators(cascade));
        } else if (kind == "specificDepartment") {
          const json::value* listed = entry.if_contains("department");
          if (listed == nullptr || !listed->is_object()) continue;
          bool granted = false;
          for (const auto& [model, ids] : DeptMap(listed)) {
            for (const auto& [own_model, own_ids] : own) {
              if (own_model != model) continue;
              granted = granted || std::any_of(ids.begin(), ids.end(), [&](const std::string& d) {
                          return std::find(own_ids.begin(), own_ids.end(), d) != own_ids.end();
                        });
            }
          }
          if (!granted) alternatives.emplace_back(Never(kCreator));
        }
      }
    }
  }

  json::object query = decode_query();
  if (alternatives.empty()) return query;
  AddAlternatives(query, std::move(alternatives), deps_.db->dialect());
  return query;
}

}  // namespace permission::logic

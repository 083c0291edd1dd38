// Role reads: the administrator check, one role within the caller's scope, and the role
// list query with its scope and relation rewrites.
#include <set>

#include "core/frame/errors.h"
#include "core/role/logic_impl.h"
#include "core/role/store.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_positions.h"

namespace role::logic {

namespace {

using util::query::FilterPosition;
using util::query::IdCondition;
using Resolve = std::function<json::array(const std::vector<std::string>& users)>;

bool IsRoleColumn(std::string_view column) { return entity::RoleSchema().Table().FindColumn(column) != nullptr; }

// "usersId" of one condition document: its users' roles as conditions on "id".
std::vector<IdCondition> RewriteUsersId(json::object& doc, json::object& projection, const Resolve& resolve) {
  const json::value* value = doc.if_contains("usersId");
  if (value == nullptr) return {};
  // Filtering by member also asks for the members' id and name, so the answer shows who matched.
  projection["users.id"] = 1;
  projection["users.name"] = 1;
  std::vector<IdCondition> out;
  // Each operator of the condition gives its own condition on "id", with the users it lists
  // replaced by the ids of their roles.
  for (const auto& [op, users] : util::query::RelatedIdLists("usersId", *value)) out.push_back({op, resolve(users)});
  // "usersId" is no column of the role table, so it must be gone before the filter is checked or
  // run.
  doc.erase("usersId");
  return out;
}

json::array RoleIdsOf(const std::vector<entity::Row>& links) {
  json::array out;
  std::set<std::string, std::less<>> seen;
  for (const auto& l : links) {
    std::string id = l.Text("roleId");
    // Two users in the same role give its id once, in the order of first appearance. The set takes
    // a copy, so the id can still be moved into the array.
    if (seen.insert(id).second) out.emplace_back(std::move(id));
  }
  return out;
}

}  // namespace

json::object Roles::AdminRoleCheck(const ctx::Context& c, const std::string& project,
                                   const std::string& user_id) const {
  return {{"data", deps_.store->IsAdmin(c, project, user_id)}};
}

json::object Roles::Get(const ctx::Context& c, const std::string& project, const std::string& acting_user,
                        const std::string& id) const {
  // A caller with a restricted scope needs a link to this very role. Without one the answer is an
  // empty object, the same as for an unknown id, so it does not tell whether the role exists.
  if (!Unrestricted(c, project, acting_user)) {
    bool own = false;
    for (const auto& l : deps_.store->QueryRoleUser(c, project, {acting_user})) own = own || l.Text("roleId") == id;
    if (!own) return {};
  }
  const entity::Row row = deps_.store->Get(c, project, id);
  if (row.Text("id").empty()) return {};
  return entity::RoleSchema().FromEntity(row);
}

RoleList Roles::Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                      db::QueryOption* option) const {
  json::object& filter = option->filter;
  json::object& projection = option->project;
  {
    // The forms the rewrites refuse and keys of no column fail before anything is read.
    json::object checked = filter;
    json::object unused;
    // A trial run on a copy: the resolver returns no ids and reads nothing, but a refused form of
    // "usersId" throws here just as it would in the real rewrite.
    util::query::RewriteAtPositions(checked, [&](json::object& doc, FilterPosition) {
      return RewriteUsersId(doc, unused, [](const std::vector<std::string>&) { return json::array(); });
    });
    // Checked after the trial rewrite, since "usersId" would itself fail as an unknown column.
    util::query::CheckFilterColumns(checked, IsRoleColumn);
  }
  deps_.store->FillDisabled(c, project);
  if (!Unrestricted(c, project, user_id)) {
    // For bob, linked to r-ops only, this is {"id":{"$in":["r-ops"]}}. A user without roles gets
    // an empty list, which matches nothing.
    json::object scope{{"id", json::object{{"$in", RoleIdsOf(deps_.store->QueryRoleUser(c, project, {user_id}))}}}};
    deps_.store->CheckCondition(scope);
    // Added as a further conjunct, so an "id" condition of the caller's own can narrow the scope
    // but not replace it.
    util::query::AddConjunct(filter, std::move(scope));
  }
  if (!filter.empty()) {
    util::query::ForEachKeyAtPositions(filter, [&](std::string_view key) {
      if (key.find("users.") != std::string_view::npos) projection[key] = 1;
    });
    const Resolve roles_of = [&](const std::vector<std::string>& users) {
      // A failed read of the links is reported under this code, apart from failures of the role
      // query itself.
      return errors::WithCode(frame::codes::kDeptUsersUnread,
                              [&] { return RoleIdsOf(deps_.store->QueryRoleUser(c, project, users)); });
    };
    // The real rewrite, on the filter that will run: {"usersId":"bob"} becomes a condition on "id"
    // with the roles bob is linked to.
    util::query::RewriteAtPositions(filter, [&](json::object& doc, FilterPosition) {
      return RewriteUsersId(doc, projection, roles_of);
    });
    if (json::value* times = filter.if_contains("createTime")) util::query::ReadConditionTimes(times);
  }
  store::RolePage page = deps_.store->Query(c, project, *option);
  RoleList out;
  out.count = page.count;
  out.roles.reserve(page.rows.size());
  for (const auto& row : page.rows) out.roles.push_back(entity::RoleSchema().FromEntity(row));
  return out;
}

int64_t Roles::Query(const ctx::Context& c, const std::string& project, const std::string& acting_user,
                     db::QueryOption query, std::vector<json::object>* roles) const {
  // `query` is this method's own copy, so the in-place rewrites do not reach the caller's option.
  RoleList list = Query(c, project, acting_user, &query);
  *roles = std::move(list.roles);
  return list.count;
}

}  // namespace role::logic

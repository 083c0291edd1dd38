// The login flows: the project's published "用户登录" flows, started after a successful
// login for the users their settings name.
#include <algorithm>
#include <exception>
#include <vector>

#include "core/flow/errors.h"
#include "core/flow/start.h"
#include "core/flow/triggers/triggers.h"
#include "lib/cache/caches.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"

namespace flow::logic {

namespace {

// A list whose elements are all texts, as the id rewrite leaves it; an empty list is not
// one (the rewrite leaves it as it was given).
std::vector<std::string> TextList(const json::value* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->get_array()) {
    // One element of another kind voids the whole list: ["D1",7] gives an empty result, not
    // ["D1"].
    if (!e.is_string()) return {};
    out.emplace_back(e.get_string());
  }
  return out;
}

// TextList returns an empty vector both for an empty list and for one with a non-text element, so
// both answer false here.
bool IsTextList(const json::value* v) { return v && v->is_array() && !TextList(v).empty(); }

std::vector<std::string> IdsOf(const std::vector<json::object>& users) {
  std::vector<std::string> ids;
  // The list is moved into the call and assigned back from its result, so ids must not be read
  // between the two.
  for (const auto& u : users) ids = util::loose::AddNonRepByLoop(std::move(ids), TextOf(u, "id"));
  return ids;
}

// The role ids of a user document: texts or objects with an "id".
std::vector<std::string> RoleIds(const json::object& user) {
  std::vector<std::string> ids;
  const json::value* roles = user.if_contains("roles");
  if (!roles || !roles->is_array()) return ids;
  for (const auto& r : roles->get_array()) {
    if (r.is_string()) ids.emplace_back(r.get_string());
    // An object whose id comes back empty is left out: [{"id":"R1"},"R2",{}] gives R1 and R2.
    // Elements that are neither text nor object add nothing.
    if (r.is_object()) {
      if (std::string id = TextOf(r.get_object(), "id"); !id.empty()) ids.push_back(std::move(id));
    }
  }
  return ids;
}

json::object Reference(const std::string& id, std::string_view table) {
  return json::object{{"id", id}, {"_tableName", table}};
}

// The department check of the document form: the user belongs to one of the departments
// an entry lists for its department table. An empty document lets every user through.
bool InConfiguredDepartment(const json::object& configured,
                            const std::map<std::string, std::set<std::string>>& departments) {
  if (configured.empty()) return true;
  for (const auto& [table, listed] : configured) {
    // An entry without a filled list is passed over and admits nobody, so {"T1":[]} ends in false
    // while {} was let through above.
    if (!listed.is_array() || listed.get_array().empty()) continue;
    const auto mine = departments.find(std::string(table));
    if (mine == departments.end()) continue;
    const auto ids = util::loose::InterfaceListToStringList(listed.get_array());
    if (!ids) continue;
    for (const auto& id : *ids) {
      // One shared id in one table is enough. With {"T1":["D1"],"T2":["D5"]} a user of D1 in T1
      // passes without any department in T2.
      if (mine->second.count(id) != 0) return true;
    }
  }
  return false;
}

}  // namespace

// Decides whether the login concerns the flow and throws through Fail when it does not. The
// settings are rewritten in place to plain id lists, and data is first written after all the
// checks, so a refused flow adds nothing to the document that the next flows share.
void FlowTriggers::GetLoginData(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                json::object& data, const std::map<std::string, std::set<std::string>>& departments,
                                const json::object& flow, json::object& settings) const {
  const std::string id = TextOf(flow, "id");
  const std::string send_to = TextOf(settings, "sendTo");
  auto& users = *deps_.caches->users;
  if (send_to == "all") {
    // every login
  } else if (send_to == "deptRole") {
    const json::value* dept = settings.if_contains("department");
    // The object form, such as {"T1":["D1"]}, must keep its table names for
    // InConfiguredDepartment, so only the other forms are rewritten to a list of ids.
    if (!dept || !dept->is_object()) {
      try {
        util::loose::FormatObjectToIDListMap(&settings, "department", "id");
      } catch (const std::exception&) {
        Fail("流程 %s 配置的部门对象中id字段不存在或类型错误", id);
      }
    }
    try {
      util::loose::FormatObjectToIDListMap(&settings, "role", "id");
    } catch (const std::exception&) {
      Fail("流程 %s 配置的角色对象中id字段不存在或类型错误", id);
    }
    // The rewrites above may have replaced the value or moved the members of settings, so the
    // pointer taken before them is not used again.
    dept = settings.if_contains("department");
    std::vector<std::string> dept_list;
    if (IsTextList(dept)) {
      // Only the list form fills dept_list. The object form can refuse a login but names no users,
      // so it still needs roles: {"department":{"T1":["D1"]}} alone ends in the last Fail of this
      // chain even for a user of D1.
      dept_list = TextList(dept);
    } else if (dept && dept->is_object() && !InConfiguredDepartment(dept->get_object(), departments)) {
      Fail("流程 %s 包含有效部门", id);
    }
    const json::value* role = settings.if_contains("role");
    const std::vector<std::string> role_list = IsTextList(role) ? TextList(role) : std::vector<std::string>();

    std::vector<std::string> concerned;
    // With both lists a user must be in a listed department and also hold a listed role. If D2
    // holds U2 and R1 holds U1, nobody is left and a login of U1 is refused.
    if (!dept_list.empty() && !role_list.empty()) {
      std::vector<json::object> of_depts, of_roles;
      try {
        of_depts = users.GetByDept(c, project, dept_list);
      } catch (const std::exception& e) {
        Fail("流程 %s 角色配置存在,部门ID获取用户缓存失败,%s", id, e);
      }
      try {
        of_roles = users.GetByRole(c, project, role_list);
      } catch (const std::exception& e) {
        Fail("流程 %s 角色配置存在,角色ID获取用户缓存失败,%s", id, e);
      }
      const std::vector<std::string> in_depts = IdsOf(of_depts);
      for (const auto& u : IdsOf(of_roles)) {
        if (util::loose::ContainsElement(in_depts, u)) concerned.push_back(u);
      }
    } else if (!dept_list.empty()) {
      try {
        concerned = IdsOf(users.GetByDept(c, project, dept_list));
      } catch (const std::exception& e) {
        Fail("流程 %s 角色配置不存在,部门ID获取用户缓存失败,%s", id, e);
      }
    } else if (!role_list.empty()) {
      try {
        concerned = IdsOf(users.GetByRole(c, project, role_list));
      } catch (const std::exception& e) {
        Fail("流程 %s 部门配置不存在,角色ID获取用户缓存失败,%s", id, e);
      }
    } else {
      Fail("流程 %s 部门及角色配置不存在", id);
    }
    // The login concerns the flow when its user is one of the configured users, as in
    // the user-list form.
    if (!util::loose::ContainsElement(concerned, user_id)) Fail("流程 %s allUser 有部门或包含用户id", id);
  } else {
    // Every other sendTo, an absent one included, is read as the user list; [{"id":"U1"},"U3"]
    // becomes ["U1","U3"].
    try {
      util::loose::FormatObjectToIDListMap(&settings, "users", "id");
    } catch (const std::exception& e) {
      Fail("流程 %s 数据信息中用户字段中id字段不存在或类型错误,%s", id, e);
    }
    const json::value* listed = settings.if_contains("users");
    // A single object in place of a list, or an empty list, is refused here and does not stand for
    // every user.
    if (!IsTextList(listed)) Fail("流程 %s 数据信息中用户ID数组字段不存在或类型错误", id);
    if (!util::loose::ContainsElement(TextList(listed), user_id)) Fail("流程 %s allUser 有部门或包含用户id", id);
  }

  if (!departments.empty()) {
    // Each table gets a key of its own: {"T1":{"D1"}} gives "#$T1" holding
    // {"D1":{"id":"D1","_tableName":"T1"}}.
    for (const auto& [table, ids] : departments) {
      json::object refs;
      for (const auto& d : ids) refs[d] = Reference(d, table);
      data["#$" + table] = std::move(refs);
    }
  } else {
    // Without tables the ids come from the login's own department list, where elements that are
    // not texts are skipped. The key is written even when nothing was found, as an empty object.
    json::object refs;
    if (const json::value* listed = data.if_contains("department"); listed && listed->is_array()) {
      for (const auto& d : listed->get_array()) {
        if (d.is_string()) refs[d.get_string()] = Reference(std::string(d.get_string()), "dept");
      }
    }
    data["#$department"] = std::move(refs);
  }

  // A user or roles that cannot be read do not stop the start.
  json::object user;
  try {
    // A user that is not found leaves the document empty, which gives an empty name and no roles
    // further down.
    if (cache::Document found = users.Get(c, project, user_id)) user = *found;
  } catch (const std::exception&) {
  }
  const std::vector<std::string> role_ids = RoleIds(user);
  // roleName is written only for a user with roles, whereas "#$role" below is always set. If the
  // roles cannot be read, roleName is set to an empty text.
  if (!role_ids.empty()) {
    std::string names;
    try {
      for (const auto& role : deps_.caches->roles->GetByList(c, project, role_ids)) {
        if (!names.empty()) names += "；";
        names += TextOf(role, "name");
      }
    } catch (const std::exception&) {
      names.clear();
    }
    data["roleName"] = names;
  }
  json::object roles;
  for (const auto& r : role_ids) roles[r] = Reference(r, "role");
  data["#$role"] = std::move(roles);
  data["#$user"] = json::object{{"id", user_id}, {"_tableName", "user"}, {"name", TextOf(user, "name")}};
  data["flowTriggerUser"] = user_id;
}

// A flow list that cannot be read is thrown to the caller. A flow refused by CheckFlow or
// GetLoginData is logged, and the loop goes on with the next one.
void FlowTriggers::TriggerLoginFlow(const ctx::Context& c, const std::string& project,
                                    const json::object& trigger_data,
                                    const std::map<std::string, std::set<std::string>>& departments) const {
  const logger::Logger log = logger::WithContext(c);
  cache::FlowList flows;
  try {
    flows = deps_.caches->flows->GetByType(project, "用户登录");
  } catch (const std::exception& e) {
    Fail("获取用户登录流程失败:%s", e);
  }
  const std::string user_id = TextOf(trigger_data, "user");
  // The flows of one login share its document: what one flow added is there for the next.
  json::object data = trigger_data;
  for (const json::object& flow : *flows) {
    const std::string id = TextOf(flow, "id");
    const std::string name = TextOf(flow, "name");
    try {
      CheckFlow(c, *deps_.data, project, flow, deps_.clock);
    } catch (const std::exception& e) {
      log.Errorf("%s", e.what());
      continue;
    }
    const json::value* stored = flow.if_contains("settings");
    // This has to be a copy, because GetLoginData rewrites it and the flow belongs to the cached
    // list. Settings that are not an object become an empty one, which the user-list branch then
    // refuses.
    json::object settings = stored && stored->is_object() ? stored->get_object() : json::object();
    try {
      GetLoginData(c, project, user_id, data, departments, flow, settings);
    } catch (const std::exception& e) {
      log.Errorf("%s", e.what());
      continue;
    }
    // The settings go out as GetLoginData left them, with ids in place of objects. They are moved,
    // so nothing may read them after this call.
    StartLogged(c, "流程 " + id + " 名称 " + name, project, user_id, StartRecord(flow, std::move(settings)), "user",
                "login", data);
  }
}

}  // namespace flow::logic

// The login and permission context of a user: built from storage at login and cached in
// "{project}:loginInfo", or in its older form from the built-in departments on a miss.
#include <algorithm>
#include <chrono>

#include "core/dept/logic.h"
#include "core/role/face/permission_list.h"
#include "core/permission/logic_impl.h"
#include "core/permission/filter/logic_support.h"
#include "core/permission/store/store.h"
#include "core/setting/reads.h"
#include "core/user/face/acting_users.h"
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/loose_values.h"
#include "lib/util/time_text.h"

namespace permission::logic {

using namespace detail;

namespace {

// Super roles are recognised by this exact name, not by an id, so a role stored under any other
// name does not make its holder an admin through HasSuperRole.
constexpr std::string_view kSuperAdminRoleName = "超级管理员";

// Needs the role documents under "roles", since "rolesIds" alone carries no names. Entries that
// are not objects are passed over, because get_object would throw on them.
bool HasSuperRole(const json::object& user) {
  const json::value* roles = user.if_contains("roles");
  if (roles == nullptr || !roles->is_array()) return false;
  return std::any_of(roles->get_array().begin(), roles->get_array().end(), [](const json::value& r) {
    return r.is_object() && TextOf(r.get_object().if_contains("name")) == kSuperAdminRoleName;
  });
}

// The fallback covers only an absent key. A key that is present with a null value yields that
// null, so Or on an "email" holding null gives null and not "".
json::value Or(const json::value* v, json::value fallback = nullptr) { return v != nullptr ? *v : fallback; }

// The ids of the user's roles: "rolesIds", else the ids of the role documents.
json::array RoleIDs(const json::object& user) {
  // An empty "rolesIds" array still counts as given and returns an empty list. The role documents
  // are consulted only when the key is absent or not an array.
  if (const json::value* ids = user.if_contains("rolesIds"); ids != nullptr && ids->is_array()) return ids->get_array();
  json::array out;
  if (const json::value* roles = user.if_contains("roles"); roles != nullptr && roles->is_array()) {
    for (const auto& r : roles->get_array()) {
      if (r.is_object()) out.emplace_back(TextOf(r.get_object().if_contains("id")));
    }
  }
  return out;
}

void AppendTextOnce(json::array& list, std::string_view text) {
  AppendOnce(list, json::value(json::string(text)));
}

// Removes the first occurrence of `part`.
std::string RemoveFirst(std::string text, std::string_view part) {
  // Text without the part comes back unchanged, which lets Classify strip prefixes without testing
  // for them first.
  if (auto at = text.find(part); at != std::string::npos) text.erase(at, part.size());
  return text;
}

// The length test must come first: the sizes are unsigned, so the subtraction would wrap around
// for a text shorter than the tail.
bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// What the permission list says about data and dashboards.
struct Grants {
  // data_filter keeps whole permission names and table_filter the names without "ext_". The other
  // three hold dashboard ids, one list for each action.
  json::array data_filter, table_filter, view, edit, remove;
  bool has_detail = false;
};

// Sorts each permission name into the lists, in one pass. For example "ext_orders.view" goes whole
// into data_filter and as "orders.view" into table_filter, while "dashboard_7.edit" puts "7" into
// edit. One name can feed several lists, as the tests before the "dashboard_" check do not exclude
// one another.
Grants Classify(const std::vector<std::string>& permissions, const json::array& all_dashboards) {
  Grants g;
  bool view_all = false, edit_all = false, remove_all = false;
  for (const std::string& p : permissions) {
    if (p == "model.view" || p == "table.view" || p == "event.view" || p == "dashboard.view") {
      g.data_filter.emplace_back(p);
    }
    if (p.find("ext") != std::string::npos) {
      g.data_filter.emplace_back(p);
      g.table_filter.emplace_back(RemoveFirst(p, "ext_"));
    }
    // The underscore matters: "dashboard.view" was handled above as a data permission and stops
    // here, since it names no single dashboard.
    if (!p.starts_with("dashboard_")) continue;
    // Tested before the suffixes, otherwise "dashboard_filter_all.view" would be read as a grant
    // for a dashboard with the id "filter_all".
    if (p.starts_with("dashboard_filter_all")) {
      // The result does not depend on the order of the permissions. With "dashboard_7.view" first,
      // the assignment replaces the list holding "7" by all dashboards; with it second, the flag
      // keeps "7" from being appended again.
      if (p == "dashboard_filter_all.view") view_all = true, g.view = all_dashboards;
      if (p == "dashboard_filter_all.edit") edit_all = true, g.edit = all_dashboards;
      if (p == "dashboard_filter_all.delete") remove_all = true, g.remove = all_dashboards;
    } else if (EndsWith(p, ".view")) {
      if (!view_all) g.view.emplace_back(RemoveFirst(RemoveFirst(p, "dashboard_"), ".view"));
    } else if (EndsWith(p, ".edit")) {
      if (!edit_all) g.edit.emplace_back(RemoveFirst(RemoveFirst(p, "dashboard_"), ".edit"));
    } else if (EndsWith(p, ".delete")) {
      if (!remove_all) g.remove.emplace_back(RemoveFirst(RemoveFirst(p, "dashboard_"), ".delete"));
    } else if (p == "dashboard_detailFilter") {
      g.has_detail = true;
    }
  }
  return g;
}

json::array Strings(const std::vector<std::string>& list) { return ToArray(list); }

}  // namespace

namespace {

// The non-empty ids of the dashboards the filter selects; a failed read gives none.
json::array DashboardIDs(const DashboardReads& dashboards, const ctx::Context& c, const std::string& project,
                         json::object filter) {
  json::array ids;
  try {
    db::QueryOption q;
    q.filter = std::move(filter);
    // Only the id is read, as the callers need nothing else of a dashboard.
    q.project["id"] = 1;
    for (const auto& row : dashboards.Query(c, project, std::move(q))) {
      if (std::string id = row.Text("id"); !id.empty()) ids.emplace_back(id);
    }
  } catch (const std::exception&) {
  }
  return ids;
}

bool IsShareUser(const json::object& user) { return TextOf(user.if_contains("type")) == "share"; }

// The account's end time: a shared account whose "timeoutTimeUse" lies before the current
// second is refused.
void CheckExpiry(const user::store::Reads& users, const util::timex::Clock& clock, const ctx::Context& c,
                 const std::string& project, const std::string& id) {
  // The account is read again by id, so the end time comes from this read and not from the row the
  // caller passed in. The account type is not tested here: the builders call this for non-admins
  // of any type, and among admins only for share users.
  const entity::Row again = errors::WithAnswer(423, 120210030, [&] { return users.Get(c, project, id); });
  const json::object doc = entity::UserSchema().FromEntity(again);
  const std::string text = TextOf(doc.if_contains("timeoutTimeUse"));
  // No end time means the account does not expire.
  if (text.empty()) return;
  // The format is worked out from the text itself, and the time is taken in the local zone of the
  // server, so the same text ends at another moment on a host with a different zone.
  const int64_t ends = errors::WithAnswer(400, 120050006, [&] {
    return util::timex::ConvertStringToTime(util::timex::FormatTimeFormat(text), text, util::timex::Zone::Local())
        ->Unix();
  });
  // Rounded down to whole seconds to compare with the Unix time. An end of 1000 still passes when
  // the clock shows 1000.9 and is refused from 1001 on.
  const int64_t now = std::chrono::floor<std::chrono::seconds>(clock()).time_since_epoch().count();
  if (ends < now) throw errors::NewResponse(423, 120210029, json::object(), "");
}

// The parts both builders share, assembled into the context's keys.
struct Parts {
  // The user as a document converted from the entity row; Assemble and the builders read its
  // settings from here.
  json::object user;
  // Stays empty for an admin, because the builders load permissions only for other users. The
  // lists that Classify derives from it are then empty as well.
  role::logic::PermissionList perms;
  bool admin = false;
  // departments_node collects the settings of the departments alone. user_node starts from the
  // user's own settings and may then take in the department entries, so the two must be filled
  // separately.
  NodeFilter departments_node, user_node;
  Grants grants;
};

// Only copies what the builders have gathered, so it must run after the node filters are merged
// and the user's own dashboards added. The department keys and "pageSetting" differ between the
// builders and are set by them afterwards.
json::object Assemble(const Parts& p) {
  json::object info;
  info["id"] = Or(p.user.if_contains("id"), "");
  info["username"] = Or(p.user.if_contains("name"), "");
  info["permissions"] = Strings(p.perms.permissions);
  info["blackPermissions"] = Strings(p.perms.blacklisted);
  // "node" and "uid" carry the same department filter, while the user's filter goes out as
  // "nodeInUser". A change to one of the first two has to be made to both.
  info["node"] = ToJson(p.departments_node);
  info["uid"] = ToJson(p.departments_node);
  info["isSuper"] = p.admin;
  info["roles"] = RoleIDs(p.user);
  info["rolesObjList"] = Or(p.user.if_contains("roles"), json::array());
  // Without a fallback the key is still written, with null, when the user has no such setting.
  // GetCurrentUserInfo relies on this when it tests "mainmenu".
  info["dashboard"] = Or(p.user.if_contains("dashboard"));
  info["mainmenu"] = Or(p.user.if_contains("mainmenu"));
  info["email"] = Or(p.user.if_contains("email"), "");
  info["dataFilterPermission"] = p.grants.data_filter;
  info["tableFilterPermission"] = p.grants.table_filter;
  info["dashboardFilterViewPermission"] = p.grants.view;
  info["dashboardFilterEditPermission"] = p.grants.edit;
  info["dashboardFilterDeletePermission"] = p.grants.remove;
  info["isApp"] = false;
  info["nodeInUser"] = ToJson(p.user_node);
  info["onlyNode"] = BoolOf(p.user.if_contains("onlyNode"));
  info["hasDetailDashboardVerify"] = p.grants.has_detail;
  return info;
}

// The user's own dashboards join every dashboard list, whatever the permissions say.
void AddOwnDashboards(Grants& g, const json::array& own) {
  // Must follow Classify, which returns a fresh Grants and would drop ids added earlier. Ids
  // already granted are not repeated. get_string requires string elements, which DashboardIDs
  // guarantees.
  for (const auto& id : own) {
    for (json::array* list : {&g.view, &g.edit, &g.remove}) AppendTextOnce(*list, id.get_string());
  }
}

// The models of the node filter's entries ("id" and "schema"), by id.
std::map<std::string, json::object> ModelsOf(const ModelReads& models, const ctx::Context& c,
                                             const std::string& project, const NodeFilter& filter) {
  json::array ids;
  // Several entries may name the same model, so each id is put into the query once.
  for (const auto& e : filter) AppendTextOnce(ids, e.table_id);
  db::QueryOption q;
  q.filter["id"] = std::move(ids);
  q.project = {{"id", 1}, {"schema", 1}};
  std::map<std::string, json::object> out;
  for (auto& model : models.Query(c, project, std::move(q))) out.emplace(TextOf(model.if_contains("id")), std::move(model));
  return out;
}

// A department record's settings must be lists (or absent). A setting never given is
// stored as empty text by the record writes and counts as none.
void CheckSettingsShape(const json::object& record) {
  for (const char* key : {"tableSetting", "tableDataSetting"}) {
    const json::value* v = record.if_contains(key);
    // Any non-empty text falls through to the check below and throws, like every other value that
    // is neither null nor a list.
    if (v != nullptr && v->is_string() && v->get_string().empty()) continue;
    if (v != nullptr && !v->is_null() && !v->is_array()) {
      throw std::invalid_argument(std::string("department record ") + key + " is not a list");
    }
  }
}

}  // namespace

// Builds the context in the form that keys departments by their model, then caches it. The order
// matters: department settings are gathered first, merged into the user's filter next, and only
// then are the records of the filtered models searched for further departments.
json::object TableDataImpl::GetUserInfoInit(const ctx::Context& c, const std::string& project,
                                        const entity::Row& user) const {
  Parts p;
  p.user = entity::UserSchema().FromEntity(user);
  const std::string id = TextOf(p.user.if_contains("id"));
  p.admin = IsRoot(id) || HasSuperRole(p.user) || BoolOf(p.user.if_contains("isSuper"));
  if (!p.admin) {
    p.perms = role::logic::GetPermissionList(c, project, deps_.db.get(), user);
    CheckExpiry(*deps_.users, deps_.clock, c, project, id);
  } else if (IsShareUser(p.user)) {
    // A share ends for a super share user too.
    CheckExpiry(*deps_.users, deps_.clock, c, project, id);
  }

  // Departments per department-type model: the user's own, then with those below them.
  store::DeptTypeSet dept_types;
  std::map<std::string, json::object> dept_models;
  for (auto& model : deps_.models->GetDeptTypeTable(c, project)) {
    // The id is taken out before the model is moved into the map, as the document must not be read
    // after the move.
    std::string model_id = TextOf(model.if_contains("id"));
    dept_types.insert(model_id);
    dept_models.emplace(std::move(model_id), std::move(model));
  }
  // Links grouped by department model in order of first appearance, without repeated departments.
  // The links (A,1), (B,5), (A,1), (A,2) give A with 1 and 2, then B with 5.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const auto& link : deps_.users->QueryUserDept(c, project, {id})) {
    const std::string table = link.Text("tableId");
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.first == table; });
    // The iterator is taken from insert because growing the vector invalidates the earlier one.
    if (g == groups.end()) g = groups.insert(groups.end(), {table, {}});
    const std::string dept = link.Text("departmentId");
    if (std::find(g->second.begin(), g->second.end(), dept) == g->second.end()) g->second.push_back(dept);
  }
  json::object own, lists, for_node;
  for (const auto& [table, dept_ids] : groups) {
    auto model = dept_models.find(table);
    // Links into a model that is not of department type are left out of all three department
    // objects.
    if (model == dept_models.end()) continue;
    const json::value ids = ToArray(dept_ids);
    std::vector<std::string> found;
    for (const auto& record :
         ReadAsRoot(*deps_.records, c, project, table, {"id", "tableSetting", "tableDataSetting"},
                    &ids)) {
      CheckSettingsShape(record);
      found.push_back(util::loose::InterfaceTypeToString(Or(record.if_contains("id"))));
      // Entries from all linked departments accumulate in one filter. Only directly linked
      // departments contribute here; those found by the expansion below add ids but not settings.
      AnalyzeFilterDataSetting(record.if_contains("tableSetting"), record.if_contains("tableDataSetting"),
                               &p.departments_node);
    }
    own[table] = ToArray(found);
    std::vector<std::string> expanded = found;
    if (!found.empty()) {
      expanded = errors::WithAnswer(400, 120210027, [&] {
        return dept::logic::RecursionFindAssetByDeptTable(c, project, *deps_.db, found, model->second);
      });
    }
    // Both start out equal, but only for_node later gains the departments that records refer to,
    // or is emptied for an onlyNode user.
    lists[table] = ToArray(expanded);
    for_node[table] = ToArray(expanded);
  }

  const json::array all_dashboards = DashboardIDs(*deps_.dashboards, c, project, {});
  p.grants = Classify(p.perms.permissions, all_dashboards);

  // The user's own node filter, with the department entries merged in.
  AnalyzeFilterDataSetting(p.user.if_contains("tableSetting"), p.user.if_contains("tableDataSetting"), &p.user_node);
  const bool only_node = BoolOf(p.user.if_contains("onlyNode"));
  // For an onlyNode user the department entries stay out of user_node, though Assemble still
  // reports them under "node".
  if (only_node) {
    for_node = {};
  } else {
    MergeDepartmentEntries(p.user_node, p.departments_node, true);
  }

  // Departments that the records of the managed models refer to.
  if (!p.user_node.empty()) {
    const auto managed = ModelsOf(*deps_.models, c, project, p.user_node);
    for (const auto& entry : p.user_node) {
      auto model = managed.find(entry.table_id);
      if (model == managed.end()) continue;
      const auto fields = store::TableData::DeptTypeFields(model->second, dept_types);
      if (fields.empty()) continue;
      std::vector<std::string> keys;
      for (const auto& f : fields) keys.push_back(f.first);
      // The entry's ids restrict the read, unless the entry covers the whole model, in which case
      // a null pointer is passed instead of the list.
      const json::value ids = entry.data;
      for (const auto& record : ReadAsRoot(*deps_.records, c, project, entry.table_id, keys,
                                           entry.all ? nullptr : &ids)) {
        for (const auto& [field, dept_model] : fields) {
          const json::value* v = record.if_contains(field);
          if (v == nullptr || !v->is_string()) continue;
          json::value& list = for_node[dept_model];
          // Indexing creates a null value for a department model the user has no link to, so it
          // has to become an array before anything is appended.
          if (!list.is_array()) list = json::array();
          AppendOnce(list.get_array(), *v);
        }
      }
    }
  }

  // Comes after the search above, so what is completed here adds no departments to for_node.
  if (!only_node) {
    db::QueryOption all_models;
    all_models.project = {{"id", 1}, {"schema", 1}};
    all_models.sort = {{"id", 1}};  // one order of the completed entries, whatever the engine
    std::vector<ModelFields> models;
    for (const auto& model : QueryTableSchema(c, project, deps_.root_user, all_models).records) {
      ModelFields m{TextOf(model.if_contains("id")), {}};
      for (const auto& f : store::TableData::DeptTypeFields(model, dept_types)) m.fields.push_back(f.first);
      models.push_back(std::move(m));
    }
    CompleteModels(*deps_.records, c, project, models, p.user_node, false);
  }

  AddOwnDashboards(p.grants, DashboardIDs(*deps_.dashboards, c, project, {{"user", id}}));

  json::object info = Assemble(p);
  info["department"] = std::move(own);
  info["departmentIDList"] = std::move(lists);
  info["departmentIDListForNode"] = std::move(for_node);
  info["pageSetting"] = Or(p.user.if_contains("pageSetting"));
  info["highSetting"] = Or(p.user.if_contains("highSetting"));

  const json::value warning_groups = WarningGroups(*deps_.settings, c, project);
  bool matched = false;
  NodeFilter warning = WarningNodeFilter(p.user.if_contains("warningFilter"), &warning_groups, &matched);
  // Without a matching warning setting the warning filter is simply the user's node filter.
  info["warnFilter"] = ToJson(matched ? mergeWarningAndTableDataFilter(p.user_node, warning) : p.user_node);

  // Stored as the last step, so a build that throws earlier leaves no partial context in the
  // cache.
  deps_.login_cache->SetLogin(c, project, id, info);
  return info;
}

// Builds the older form, in which departments are one flat list instead of an object keyed by
// model. The result is returned without being cached, so each further miss builds it again.
json::object TableDataImpl::GetUserInfoOld(const ctx::Context& c, const std::string& project,
                                       const entity::Row& user) const {
  Parts p;
  p.user = entity::UserSchema().FromEntity(user);
  const std::string id = TextOf(p.user.if_contains("id"));
  p.admin = IsRoot(id) || HasSuperRole(p.user);
  if (!p.admin) {
    p.perms = errors::WithAnswer(400, 120210029, [&] {
      return role::logic::GetPermissionList(c, project, deps_.db.get(), user);
    });
    CheckExpiry(*deps_.users, deps_.clock, c, project, id);
  } else if (IsShareUser(p.user)) {
    CheckExpiry(*deps_.users, deps_.clock, c, project, id);
  }

  const std::vector<std::string> linked = store_->UserDepartmentIDs(c, project, id);
  std::vector<std::string> expanded;
  if (!linked.empty()) {
    expanded = errors::WithAnswer(400, 120210027, [&] {
      return dept::logic::RecursionFindAssetByDept(c, project, *deps_.db, linked);
    });
  }
  json::array for_node = ToArray(expanded);

  const json::array all_dashboards = DashboardIDs(*deps_.dashboards, c, project, {});
  p.grants = Classify(p.perms.permissions, all_dashboards);

  // Goes over the expanded departments, so settings of departments found by the expansion count
  // too, unlike in GetUserInfoInit.
  for (const auto& dept : store_->DeptDocs(c, project, ToArray(expanded))) {
    errors::WithAnswer(400, 120210025, [&] {
      AnalyzeFilterDataSettingOld(c, project, dept.if_contains("dataSetting"), &p.departments_node);
    });
  }

  AnalyzeFilterDataSetting(p.user.if_contains("tableSetting"), p.user.if_contains("tableDataSetting"), &p.user_node);
  if (!p.user_node.empty()) {
    if (BoolOf(p.user.if_contains("onlyNode"))) {
      for_node = json::array();
    } else {
      MergeDepartmentEntries(p.user_node, p.departments_node, false);
    }
    const auto managed = ModelsOf(*deps_.models, c, project, p.user_node);
    for (const auto& entry : p.user_node) {
      auto model = managed.find(entry.table_id);
      if (model == managed.end()) continue;
      const std::string field = store::TableData::GetTableDeptField(model->second);
      if (field.empty()) continue;
      const json::value ids = entry.data;
      for (const auto& record : ReadAsRoot(*deps_.records, c, project, entry.table_id, {field},
                                           entry.all ? nullptr : &ids)) {
        if (const json::value* v = record.if_contains(field); v != nullptr && v->is_string()) AppendOnce(for_node, *v);
      }
    }
  }

  AddOwnDashboards(p.grants, DashboardIDs(*deps_.dashboards, c, project, {{"user", id}}));

  json::object info = Assemble(p);
  info["department"] = Or(p.user.if_contains("departmentIds"), json::array());
  // Null tells a user without linked departments from one whose expansion gave an empty list.
  info["departmentIDList"] = linked.empty() ? json::value() : json::value(ToArray(expanded));
  info["departmentIDListForNode"] = std::move(for_node);
  const entity::Value& page = user.Get("pageSetting");
  // Read from the entity row, and only a text value is passed on; any other kind becomes null.
  info["pageSetting"] = std::holds_alternative<std::string>(page) ? json::value(std::get<std::string>(page))
                                                                   : json::value();
  return info;
}

json::object TableDataImpl::GetUserInfo(const ctx::Context& c, const std::string& project, const entity::Row& user) const {
  return CachedOrOld(c, project, user, nullptr);
}

json::object TableDataImpl::CachedOrOld(const ctx::Context& c, const std::string& project, const entity::Row& user,
                                    bool* cached) const {
  json::object info;
  info = errors::WithAnswer(400, 120210028, [&] { return deps_.login_cache->GetLogin(c, project, user.Text("id")); });
  // An empty object stands for a miss, so a caller that passes a pointer learns whether the
  // context came from the cache or was built just now.
  if (cached != nullptr) *cached = !info.empty();
  if (!info.empty()) return info;
  return GetUserInfoOld(c, project, user);
}

json::object TableDataImpl::GetCurrentUserInfo(const ctx::Context& c, const std::string& project,
                                           const std::string& user_id) const {
  return GetCurrentUserInfo(c, project, user_id, GetCaller(c, project, user_id));
}

entity::Row TableDataImpl::GetCaller(const ctx::Context& c, const std::string& project, const std::string& user_id) const {
  // The row is returned by value, so it does not depend on the lifetime of what Get hands back.
  if (deps_.acting) return deps_.acting->Get(c, project, user_id)->row;
  return deps_.users->Get(c, project, user_id);
}

// Adds "isAdmin" and trims the menu and dashboard for ordinary users. Both happen on the local
// object after the cache lookup and are not written back, so they are worked out anew on each
// call.
json::object TableDataImpl::GetCurrentUserInfo(const ctx::Context& c, const std::string& project,
                                           const std::string& user_id, const entity::Row& user, bool* cached) const {
  json::object info = CachedOrOld(c, project, user, cached);
  info["isAdmin"] = IsRoot(user_id);
  const json::value* id = info.if_contains("id");
  // Admins leave before the trimming. Their permission list was not loaded by the builders, so the
  // checks below would fail and strip their dashboard setting.
  if (id != nullptr && id->is_string() && (IsRoot(std::string(id->get_string())) || BoolOf(info.if_contains("isSuper")))) {
    return info;
  }
  const std::vector<std::string> permissions = Texts(info.if_contains("permissions"));
  auto holds = [&](std::string_view p) { return std::find(permissions.begin(), permissions.end(), p) != permissions.end(); };
  if (!holds("frontSystemMenu.view")) {
    const json::value* menu = info.if_contains("mainmenu");
    // A non-empty menu list survives even without the permission; null, an empty list or any other
    // kind of value is removed.
    if (menu != nullptr && !(menu->is_array() && !menu->get_array().empty())) info.erase("mainmenu");
  }
  if (!holds("homeDashboardConfig.view")) info.erase("dashboard");
  return info;
}

}  // namespace permission::logic

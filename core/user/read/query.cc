// The filter rewrites of user queries: role and department conditions ("rolesId",
// "departmentId", a department-type table's id + "Id") become one id condition each,
// custom property keys move below "custom", and relation paths join their rows.
#include <algorithm>
#include <functional>

#include "core/frame/errors.h"
#include "core/user/read/query.h"
#include "core/user/logic_support.h"
#include "core/user/read/rights.h"
#include "core/user/store.h"
#include "lib/cache/change_notices.h"
#include "lib/entity/credential.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_rewrite.h"
#include "lib/util/loose_values.h"

namespace user::logic {

namespace {

using IdsOf = std::function<std::vector<std::string>(const std::vector<std::string>&)>;

// One id condition to add once the walk is done.
struct Pending {
  // merge is "and" or "or", the way the condition joins the filter; op is the operator applied to
  // "id", such as "$in" or "$nin".
  std::string merge, op;
  std::vector<std::string> ids;
};

// Keeps the first occurrence of each user in link order: links of u1, u2, u1 give [u1, u2]. A user
// linked to two of the asked roles would otherwise be listed twice. The search is linear, so the
// cost grows with the square of the number of users.
std::vector<std::string> Distinct(const std::vector<entity::Row>& links) {
  std::vector<std::string> out;
  for (const auto& l : links) {
    const std::string id = l.Text("userId");
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

std::vector<std::string> TextsOf(const json::array& list) {
  // A list that does not convert counts as empty, so its operator gets the users found for no ids
  // at all.
  return util::loose::InterfaceListToStringList(list).value_or(std::vector<std::string>());
}

// A relation condition's value as id conditions: a text gives "$in", an operator document
// one condition per operator holding a list. False when the value is neither, and the key
// stays as it is.
bool Resolve(const json::value& v, const std::string& merge, const IdsOf& ids_of, std::vector<Pending>& out) {
  if (v.is_string()) {
    out.push_back({merge, "$in", ids_of({std::string(v.get_string())})});
    return true;
  }
  if (!v.is_object()) return false;
  bool operators = false;
  for (const auto& [op, operand] : v.get_object()) {
    // A document without any "$" key, such as {"name":"x"}, ends with false, and the caller leaves
    // the condition in place.
    if (op.find('$') == std::string_view::npos) continue;
    operators = true;
    if (operand.is_array()) out.push_back({merge, std::string(op), ids_of(TextsOf(operand.get_array()))});
  }
  return operators;
}

// The alternatives nested below a "$and" member: the lists under its keys containing "$or".
std::vector<json::array*> NestedAlternatives(json::object& member) {
  // The pointers reach into member, so the lists can be changed in place, but no key of member may
  // be added or removed while they are in use.
  std::vector<json::array*> out;
  for (auto& [key, v] : member) {
    if (std::string_view(key).find("$or") != std::string_view::npos && v.is_array()) out.push_back(&v.get_array());
  }
  return out;
}

}  // namespace

// Both are held by reference and must outlive this object.
Query::Query(const Deps& deps, const Rights& rights) : deps_(deps), rights_(rights) {}

// Type and password are read before the erasing, since an application's password may go back in.
// That happens only with show_app_secret and a non-empty value, decrypted when there is a
// credential key and as stored otherwise. The old passwords are dropped in every case.
json::object Query::Strip(json::object doc, bool show_app_secret) const {
  const bool app = json::TextAt(doc, "type") == "app";
  std::string secret = json::TextAt(doc, "password");
  doc.erase("oldPwdList");
  doc.erase("password");
  if (app && show_app_secret && !secret.empty()) {
    doc["password"] = deps_.credential_key ? deps_.credential_key->Decrypt(secret) : secret;
  }
  return doc;
}

std::vector<std::string> Query::Visible(const ctx::Context& c, const std::string& project,
                                        const std::string& user_id) const {
  if (deps_.visibility) return deps_.visibility->VisibleUsers(c, project, user_id);
  return {user_id};
}

json::object Query::GetV2(const ctx::Context& c, const std::string& project, const Caller& caller,
                          const std::string& id) const {
  const bool admin = rights_.IsAdmin(c, project, caller.user_id);
  if (!admin) {
    const auto visible = Visible(c, project, caller.user_id);
    // A user outside the visible ones gives an empty object and no error, and his row is not read.
    if (std::find(visible.begin(), visible.end(), id) == visible.end()) return json::object{};
  }
  return Strip(deps_.store->GetV2(c, project, id), admin);
}

store::UserDocs Query::QueryV2(const ctx::Context& c, const std::string& project, const Caller& caller,
                               db::QueryOption option) const {
  // Rows written without "disabled" read as enabled from now on.
  if (deps_.store->writes().EnableUnsetDisabled(c, project)) deps_.changes(project, cache::kUserKind, "");
  // Decides two things: whether the filter is narrowed to the visible users, and whether Strip
  // leaves application passwords in the documents.
  const bool admin = rights_.IsAdmin(c, project, caller.user_id);
  const json::value* type = option.filter.if_contains("type");
  // Only the plain text "app" counts; {"type":{"$in":["app"]}} is narrowed like any other query.
  // An ordinary caller's list of applications is not narrowed, but Strip still takes the passwords
  // out.
  const bool apps = type && type->is_string() && type->get_string() == "app";
  if (!admin && !apps) {
    std::vector<std::string> ids = Visible(c, project, caller.user_id);
    // One condition on "id", so that the store pages and counts the final set.
    util::query::RelateFieldQueryToIDQuery(option.filter, "and", "$in", ids);
  }
  QueryRewrite q = RewriteQuery(c, project, std::move(option), ReadUserExpand(c, *deps_.project_settings, project));
  store::UserDocs out = deps_.store->QueryV2(c, project, std::move(q.option), q.dept_tables);
  for (auto& doc : out.docs) {
    if (json::value* custom = doc.if_contains("custom"); custom && custom->is_object()) {
      // A copy, because adding keys to doc may move the storage that custom points into.
      const json::object values = custom->get_object();
      for (const auto& key : q.custom_projected) {
        if (const json::value* v = values.if_contains(key)) doc[key] = *v;
      }
      // With "badge" projected, {"custom":{"badge":"b-u2"}} has become {"badge":"b-u2"} by now.
      // Custom values that were not asked for leave with the column.
      doc.erase("custom");
    }
    doc = Strip(std::move(doc), admin);
  }
  return out;
}

// Visits the top level, the members of "$and" and "$or", and the alternatives of a "$or" nested
// below a "$and" member; anything deeper stays as it is. Pass 1 only adds to the projection, pass
// 2 changes the filter. Every relation condition costs a read of its links: with r1 held by u1 and
// u2, {"rolesId":"r1"} becomes {"$and":[{"id":{"$in":["u1","u2"]}}]}.
QueryRewrite Query::RewriteQuery(const ctx::Context& c, const std::string& project, db::QueryOption option,
                                 const std::optional<json::object>& expand) const {
  auto& store = *deps_.store;
  QueryRewrite out;
  std::vector<std::string> tables;
  for (const auto& t : store.dept_tables().GetDeptTypeTable(c, project)) {
    tables.push_back(json::TextAt(t, "id"));
    // The store joins only the tables with a text id.
    if (const json::value* id = t.if_contains("id"); id && id->is_string()) out.dept_tables.push_back(tables.back());
  }
  // When a department-type table is itself called "department", "departmentId" is looked up under
  // that table name. Otherwise the lookup uses an empty table name.
  const bool dept_is_table = std::find(tables.begin(), tables.end(), "department") != tables.end();
  std::vector<std::string> custom_keys;
  if (expand && !expand->empty()) {
    // Without an expand document no key is custom, and "badge" stays a plain filter key.
    for (const auto& [key, col] : store::CustomFields::GetCustomUserProp(*expand)) custom_keys.push_back(key);
  }
  const auto is_custom = [&](std::string_view k) {
    return std::find(custom_keys.begin(), custom_keys.end(), k) != custom_keys.end();
  };
  for (const auto& [key, v] : option.project) {
    if (is_custom(key)) out.custom_projected.emplace_back(key);
  }
  // Custom values come back inside "custom", so the column is requested here and QueryV2 lifts the
  // keys out afterwards. It is added after the loop because the loop walks this same projection.
  if (!out.custom_projected.empty()) option.project["custom"] = 1;

  // Turns a link read into a function from ids to distinct user ids, giving a failure the code
  // kDeptUsersUnread for roles and departments alike. The reads refer to c, project and the store,
  // so the functions must not outlive this call.
  const auto guarded = [&](auto read) -> IdsOf {
    return [read](const std::vector<std::string>& ids) {
      return errors::WithCode(frame::codes::kDeptUsersUnread, [&] { return Distinct(read(ids)); });
    };
  };
  const IdsOf by_role = guarded([&](const std::vector<std::string>& ids) { return store.QueryRoleUser(c, project, ids); });
  const auto by_table = [&](const std::string& table) {
    // table is copied into the reader, as by_table("") passes a temporary.
    return guarded([&, table](const std::vector<std::string>& ids) { return store.QueryDeptUser(c, project, table, ids); });
  };

  // Pass 1: relation paths join their rows.
  const auto join_paths = [&](const json::object& level) {
    for (const auto& [key, v] : level) {
      const std::string k(key);
      bool path = k.find("roles.") != std::string::npos || k.find("department.") != std::string::npos ||
                  k.find("node.") != std::string::npos;
      for (const auto& t : tables) path = path || k.find(t + ".") != std::string::npos;
      // The filter keeps its path; the projection entry is what asks the store for the join.
      // {"roles.name":"管理员"} adds "roles.name":1.
      if (path) option.project[k] = 1;
    }
  };
  join_paths(option.filter);
  for (const char* list : {"$and", "$or"}) {
    if (json::value* l = option.filter.if_contains(list); l && l->is_array()) {
      for (auto& m : l->get_array()) {
        if (!m.is_object()) continue;
        join_paths(m.get_object());
        if (std::string_view(list) != "$and") continue;
        for (json::array* alternatives : NestedAlternatives(m.get_object())) {
          for (const auto& n : *alternatives) {
            if (n.is_object()) join_paths(n.get_object());
          }
        }
      }
    }
  }

  // Pass 2: one level of conditions; the id conditions are added after the walk.
  std::vector<Pending> pending;
  // The parameter hides the outer pending list on purpose of scope: a nested alternative passes a
  // list of its own.
  const auto rewrite = [&](json::object& level, const std::string& merge, std::vector<Pending>& pending) {
    // Walks a copy, since the body erases and adds keys in level. v belongs to the copy and stays
    // valid after the erase.
    for (const auto& [key, v] : json::object(level)) {
      const std::string k(key);
      bool resolved = false;
      if (k == "rolesId") {
        // Set before the value is resolved, so the role's id and name are projected even when the
        // condition stays as it is.
        option.project["roles.id"] = 1;
        option.project["roles.name"] = 1;
        resolved = Resolve(v, merge, by_role, pending);
      } else if (k == "departmentId" && !dept_is_table) {
        option.project["department.id"] = 1;
        option.project["department.name"] = 1;
        resolved = Resolve(v, merge, by_table(""), pending);
      } else if (k != "createTime") {
        std::string name = k;
        // {"badge":"b-u2"} becomes {"custom.badge":"b-u2"}. A custom key goes before a table key
        // of the same name, except "departmentId", which gets here only when "department" is a
        // table and is then left to the loop below.
        if (is_custom(k) && k != "departmentId") {
          level.erase(k);
          level["custom." + k] = v;
          continue;
        }
        for (const auto& t : tables) {
          if (name != t + "Id") continue;
          option.project[t + ".id"] = 1;
          option.project[t + ".name"] = 1;
          resolved = Resolve(v, merge, by_table(t), pending);
        }
      }
      if (resolved) level.erase(k);
    }
  };
  // An alternative nested below a "$and" member takes its id conditions into its own "$or".
  const auto rewrite_alternative = [&](json::object& n) {
    // The conditions must stay within this alternative; joined to the whole filter they would also
    // bind the other branches. With d1 holding u1, {"departmentId":"d1"} becomes
    // {"$or":[{"id":{"$in":["u1"]}}]}.
    std::vector<Pending> own;
    rewrite(n, "or", own);
    if (own.empty()) return;
    json::value* alternatives = n.if_contains("$or");
    if (!alternatives) alternatives = &(n["$or"] = json::array());
    if (!alternatives->is_array()) return;
    for (const auto& p : own) {
      json::array ids(p.ids.begin(), p.ids.end());
      alternatives->get_array().push_back(json::object{{"id", json::object{{p.op, std::move(ids)}}}});
    }
  };
  // Only the top-level "createTime" is read as a time: "2020-01-01" becomes "2020-01-01 00:00:00"
  // there, while one inside "$and" keeps its text.
  util::query::ReadConditionTimes(option.filter.if_contains("createTime"));
  rewrite(option.filter, "and", pending);
  // A member's id conditions join the top-level list of its own kind. With r2 held by u3,
  // {"$or":[{"rolesId":"r2"},{"name":"u1"}]} becomes
  // {"$or":[{"name":"u1"},{"id":{"$in":["u3"]}}]}.
  for (const auto& [list, merge] : {std::pair{"$and", "and"}, {"$or", "or"}}) {
    if (json::value* l = option.filter.if_contains(list); l && l->is_array()) {
      for (auto& m : l->get_array()) {
        if (!m.is_object()) continue;
        rewrite(m.get_object(), merge, pending);
        if (std::string_view(list) != "$and") continue;
        for (json::array* alternatives : NestedAlternatives(m.get_object())) {
          for (auto& n : *alternatives) {
            if (n.is_object()) rewrite_alternative(n.get_object());
          }
        }
      }
      // An alternative left empty would admit every user: the id condition replaces it.
      if (std::string_view(list) == "$or") {
        // Members of "$and" emptied the same way stay as {}, where they restrict nothing.
        json::array kept;
        for (auto& m : l->get_array()) {
          if (!(m.is_object() && m.get_object().empty())) kept.push_back(std::move(m));
        }
        *l = std::move(kept);
      }
    }
  }
  // Adding these during the walk would change the lists being iterated and send the new conditions
  // through the rewrite as well.
  for (const auto& p : pending) util::query::RelateFieldQueryToIDQuery(option.filter, p.merge, p.op, p.ids);
  // The lambdas above write to option by reference, so none of them may run after this move.
  out.option = std::move(option);
  return out;
}

}  // namespace user::logic

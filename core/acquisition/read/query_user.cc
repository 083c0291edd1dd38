// Query "user": conditions on roles, departments and the departments of a department-type
// model become conditions on the user id, read from the link tables first.
#include <set>
#include <string>
#include <vector>

#include "core/acquisition/annotate/annotate.h"
#include "core/acquisition/convention.h"
#include "core/acquisition/data_local_acquire.h"
#include "core/frame/errors.h"
#include "core/model/reads.h"
#include "core/user/reads.h"
#include "lib/entity/kinds.h"
#include "lib/errors/steps.h"
#include "lib/util/filter_rewrite.h"
#include "lib/util/loose_values.h"

namespace acquisition::logic {

namespace {

// Where a condition stands in the filter, which decides where its user-id condition goes.
enum class Place { kTop, kAnd, kOrInAnd, kOr };

// Rewrites one user filter in place. ResolveKeys finds link conditions, Resolve turns them into
// user ids, and merges_ collects those that belong at the top level until Rewrite has walked the
// lists. merges_ is not emptied afterwards, so Rewrite should run once per object. The users,
// context, project text and option are held by reference or view and must outlive it.
class UserFilter {
 public:
  UserFilter(const user::store::Reads& users, const ctx::Context& c, std::string_view project,
             db::QueryOption& option, std::vector<std::string> dept_tables)
      : users_(users), c_(c), project_(project), option_(option), dept_tables_(std::move(dept_tables)) {}

  // Related keys join the projection; their values come with the users.
  void ProjectRelatedKeys() {
    ForEveryConditionKey(option_.filter, [&](std::string_view key) { ProjectIfRelated(key); });
  }

  void Rewrite() {
    json::object& filter = option_.filter;
    ResolveKeys(filter, Place::kTop);
    if (auto* ands = ListAt(filter, "$and")) {
      const size_t n = ands->size();
      for (size_t i = 0; i < n; ++i) {
        if (!(*ands)[i].is_object()) continue;
        json::object& d = (*ands)[i].get_object();
        ResolveKeys(d, Place::kAnd);
        // The keys are collected after ResolveKeys has changed d, so an erased link key is not
        // visited again.
        for (const auto& key : KeysOf(d)) {
          if (key.find("$or") == std::string::npos) continue;
          json::array* ors = ListAt(d, key);
          if (!ors) continue;
          for (auto& e : *ors) {
            // A role or department condition goes into an $or inside the entry itself, so the list
            // being walked here doesn't grow.
            if (e.is_object()) ResolveKeys(e.get_object(), Place::kOrInAnd);
          }
        }
      }
    }
    if (auto* ors = ListAt(filter, "$or")) {
      const size_t n = ors->size();
      for (size_t i = 0; i < n; ++i) {
        if ((*ors)[i].is_object()) ResolveKeys((*ors)[i].get_object(), Place::kOr);
      }
    }
    // The top-level conditions join once the lists above are no longer walked.
    for (const auto& m : merges_) util::query::RelateFieldQueryToIDQuery(filter, m.type, m.op, m.ids);
  }

 private:
  // A postponed call of RelateFieldQueryToIDQuery. Adding to the $and or $or list during the walk
  // could move its entries and leave references to them dangling. ids may be empty: a role without
  // users gives {"$in":[]}, which matches nobody.
  struct Merge {
    std::string type;
    std::string op;
    std::vector<std::string> ids;
  };

  // Answers null for a missing key as well as for a value that is no list, so callers need one
  // check. The pointer goes into doc and holds until doc changes.
  static json::array* ListAt(json::object& doc, std::string_view key) {
    json::value* v = doc.if_contains(key);
    return v && v->is_array() ? &v->get_array() : nullptr;
  }

  void Project(const std::string& key) { option_.project[key] = 1; }

  // Matches the related name anywhere in the key, so a nested path counts as well as one that
  // starts with "department.".
  void ProjectIfRelated(std::string_view key) {
    bool related = key.find("node.") != std::string_view::npos || key.find("roles.") != std::string_view::npos ||
                   key.find("department.") != std::string_view::npos;
    for (const auto& t : dept_tables_) related = related || key.find(t + ".") != std::string_view::npos;
    if (related) Project(std::string(key));
  }

  // Runs over the key names gathered beforehand, because Resolve erases from d. createTime is
  // converted at the top level alone; inside $and or $or it is passed on as it came.
  void ResolveKeys(json::object& d, Place place) {
    for (const auto& key : KeysOf(d)) {
      if (place == Place::kTop && key == "createTime") {
        ConditionTimesOrFail(d.at(key));
      } else if (key == "departmentId") {
        Resolve(d, key, "department", /*roles=*/false, "", place);
      } else if (key == "rolesId") {
        Resolve(d, key, "roles", /*roles=*/true, "", place);
      } else {
        for (const auto& t : dept_tables_) {
          if (key != t + "Id") continue;
          Resolve(d, key, t, /*roles=*/false, t, place);
          break;
        }
      }
    }
  }

  // Replaces a link condition by one on user ids. A text becomes $in with that single id; in an
  // object, a list under a $ operator keeps its operator. With u1 and u2 linked to d1,
  // {"$nin":["d1"]} turns into {"id":{"$nin":["u1","u2"]}}. Lists, numbers and objects without an
  // operator stay in the filter, though the projection has already gained the related id and name.
  void Resolve(json::object& d, const std::string& key, const std::string& related, bool roles,
               const std::string& dept_table, Place place) {
    Project(related + ".id");
    Project(related + ".name");
    // A copy, since the loop below still reads the members after d.erase has destroyed the
    // original.
    const json::value v = d.at(key);
    const bool own_or = place == Place::kOrInAnd && dept_table.empty();
    // A condition on a department-type model joins the top-level $and wherever it stood, so
    // plantId inside $or ends up there. The empty type goes with own_or, which returns before a
    // merge is stored.
    const std::string type = !dept_table.empty() || place == Place::kTop || place == Place::kAnd ? "and"
                             : place == Place::kOr                                               ? "or"
                                                                                                 : "";
    const auto merge = [&](std::string op, std::vector<std::string> ids) {
      if (!own_or) {
        merges_.push_back({type, std::move(op), std::move(ids)});
        return;
      }
      json::array list;
      for (auto& id : ids) list.emplace_back(id);
      json::object condition{{"id", json::object{{op, std::move(list)}}}};
      json::value& ors = d["$or"];
      // Indexing an absent "$or" creates a null member, which becomes a list here; an existing
      // list is extended.
      if (ors.is_null()) ors = json::array();
      if (ors.is_array()) ors.get_array().emplace_back(std::move(condition));
    };
    if (v.is_string()) {
      d.erase(key);
      merge("$in", UserIds(roles, dept_table, {std::string(v.get_string())}));
      return;
    }
    if (!v.is_object()) return;
    for (const auto& member : v.get_object()) {
      if (member.key().find('$') == std::string_view::npos) continue;
      if (member.value().is_array()) {
        auto ids = util::loose::InterfaceListToStringList(member.value().get_array()).value_or(std::vector<std::string>{});
        merge(std::string(member.key()), UserIds(roles, dept_table, ids));
      }
      d.erase(key);
    }
  }

  // The users of the links of those role or department ids, first occurrences in row order.
  std::vector<std::string> UserIds(bool roles, const std::string& dept_table, const std::vector<std::string>& ids) {
    // A user may be linked to the same department through several models, so repeats are dropped
    // while the row order is kept. An empty dept_table asks for department links without naming a
    // model. A failed link read is reported under kDeptUsersUnread.
    std::vector<entity::Row> links;
    links = errors::WithCode(frame::codes::kDeptUsersUnread, [&] {
      return roles ? users_.QueryRoleUser(c_, project_, ids) : users_.QueryDeptUser(c_, project_, dept_table, ids);
    });
    std::vector<std::string> out;
    std::set<std::string, std::less<>> seen;
    for (const auto& link : links) {
      std::string user = link.Text("userId");
      if (seen.insert(user).second) out.push_back(std::move(user));
    }
    return out;
  }

  const user::store::Reads& users_;
  const ctx::Context& c_;
  std::string_view project_;
  db::QueryOption& option_;
  std::vector<std::string> dept_tables_;
  std::vector<Merge> merges_;
};

}  // namespace

// The option is taken by value, so the rewriting stays out of the caller's copy. The filter object
// changes this same option through its reference, and the user read then receives the result.
int64_t DataLocalAcquire::QueryUsers(const ctx::Context& c, std::string_view project, db::QueryOption option,
                                     Result result) {
  std::vector<std::string> dept_tables = DeptTables(c, project);
  if (!option.filter.empty()) {
    UserFilter filter(*x_.users, c, project, option, std::move(dept_tables));
    filter.ProjectRelatedKeys();
    filter.Rewrite();
  }
  auto users = WrapFailure([&] { return x_.users->Query(c, project, option); });
  json::array docs;
  for (auto& row : users.rows) {
    // Blanked before encoding, so the stored value doesn't reach the answer; the tests expect the
    // member to be absent altogether.
    row.Set("password", std::string());
    docs.emplace_back(entity::UserSchema().Encode(entity::UserSchema().FromEntity(row)));
  }
  Answer(docs, result);
  return 0;
}

}  // namespace acquisition::logic

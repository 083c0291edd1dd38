// The map forms of the user reads: users as documents, their departments under the id of
// each department-type table and their roles as role documents.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/frame/errors.h"
#include "core/user/store.h"
#include "core/user/store/store_support.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace user::store {

using namespace support;

namespace {

// Entries without a string "id" are skipped, so the result can be shorter than the list of tables.
std::vector<std::string> TableIds(const std::vector<json::object>& tables) {
  std::vector<std::string> out;
  for (const auto& t : tables) {
    const json::value* id = t.if_contains("id");
    if (id && id->is_string()) out.emplace_back(id->get_string());
  }
  return out;
}

// The ids come in link order and pass through AddOnce, unlike RoleIdsOf, which keeps one entry per
// link.
std::vector<std::string> DeptIdsOf(const std::vector<entity::Row>& links, std::string_view table_id) {
  std::vector<std::string> out;
  for (const auto& l : links) {
    if (l.Text("tableId") == table_id) AddOnce(out, l.Text("departmentId"));
  }
  return out;
}

// One id per link, repeats included: two links to the same role give its id twice, and DocsInOrder
// then emits the role document twice.
std::vector<std::string> RoleIdsOf(const std::vector<entity::Row>& links) {
  std::vector<std::string> out;
  for (const auto& l : links) out.push_back(l.Text("roleId"));
  return out;
}

// The order comes from ids, not from the map, and an id without a document is dropped: ids a, b, c
// with documents for a and c give two entries. Documents are copied because several users of a
// page can share one.
json::array DocsInOrder(const std::vector<std::string>& ids, const std::map<std::string, json::value>& by_id) {
  json::array out;
  for (const auto& id : ids) {
    auto it = by_id.find(id);
    if (it != by_id.end()) out.push_back(it->second);
  }
  return out;
}

// Each row goes through the role schema's FromEntity and Encode, so callers get role documents
// rather than raw rows. The map is keyed by the row's id, so the projection has to let "id"
// through.
std::map<std::string, json::value> RoleDocs(db::Client& db, const ctx::Context& c, std::string_view project,
                                            const std::vector<std::string>& ids, json::object projection) {
  const auto& kind = entity::RoleSchema();
  std::map<std::string, json::value> out;
  for (const auto& row : ReadKind(db, c, project, kind, Where("id", TextList(ids)), std::move(projection))) {
    out.emplace(row.Text("id"), kind.Encode(kind.FromEntity(row)));
  }
  return out;
}

// The role links of the users: only the two ids each, all that the map forms use.
std::vector<entity::Row> RoleLinks(db::Client& db, const ctx::Context& c, std::string_view project,
                                   const std::vector<std::string>& user_ids) {
  static const json::object kIds{{"userId", 1}, {"roleId", 1}};
  return errors::WithCode(frame::codes::kRoleLinksUnread, [&] {
    return ReadKind(db, c, project, entity::UserRole(), Where("userId", TextList(user_ids)), kIds);
  });
}

// Each user's role ids in link order, without keeping the link rows (a page holds a few
// hundred), kUsersPerLinkRead users per read.
std::unordered_map<std::string, std::vector<std::string>> RoleIdsByUser(db::Client& db, const ctx::Context& c,
                                                                        std::string_view project,
                                                                        const std::vector<std::string>& user_ids) {
  std::unordered_map<std::string, std::vector<std::string>> out;
  InLinkReadChunks(user_ids, [&](const std::vector<std::string>& ids) {
    for (const auto& link : RoleLinks(db, c, project, ids)) out[link.Text("userId")].push_back(link.Text("roleId"));
  });
  return out;
}

}  // namespace

// Builds one user's document in steps: the row, the department links, the records of each linked
// table under that table's id, then the roles. The links decide which tables are read, so a table
// the user has no link to costs no read and leaves no key.
json::object User::GetV2(const ctx::Context& c, std::string_view project, std::string_view id) const {
  const auto& kind = entity::UserSchemaNoStruct();
  entity::Row row;
  db_->FindByID(c, project, kind.TableName(), std::string(id), &row, &kind.Table());
  json::object doc = RowMap(row);
  const auto dept_tables = TableIds(dept_tables_->GetDeptTypeTable(c, project));
  const std::string user_id(id);
  const auto links = QueryUserDept(c, project, {user_id});
  std::vector<std::string> linked_tables;
  for (const auto& l : links) AddOnce(linked_tables, l.Text("tableId"));
  static const json::object kRecordProjection{{"id", 1}, {"tableSetting", 1}, {"tableDataSetting", 1}, {"users", 1}};
  for (const auto& table : linked_tables) {
    // A link may name a table that is not among the current department-type tables; its records
    // are neither read nor added.
    if (std::find(dept_tables.begin(), dept_tables.end(), table) == dept_tables.end()) continue;
    json::array records;
    for (auto& r : dept_tables_->ReadRecords(c, project, table, DeptIdsOf(links, table), kRecordProjection)) {
      DecodeRecordJson(r);
      records.push_back(std::move(r));
    }
    doc[table] = std::move(records);
  }
  const auto role_ids = RoleIdsOf(RoleLinks(*db_, c, project, {user_id}));
  // "rolesIds" is set even when it is empty, whereas "roles" is left out for a user without role
  // links.
  doc["rolesIds"] = TextList(role_ids);
  if (!role_ids.empty()) doc["roles"] = DocsInOrder(role_ids, RoleDocs(*db_, c, project, role_ids, {}));
  // Runs last, so it sees the document with the department and role keys already added.
  DecodeUserJson(doc);
  return doc;
}

// Looks up the department-type tables and forwards to the overload below; a caller that already
// holds their ids can call that one and spare the lookup.
UserDocs User::QueryV2(const ctx::Context& c, std::string_view project, db::QueryOption option) const {
  return QueryV2(c, project, std::move(option), TableIds(dept_tables_->GetDeptTypeTable(c, project)));
}

// Reads the page first, then the links of all its users together, then each projected table's
// records and the roles once for the page, and finally hands them out per user. Related records
// are therefore not read user by user.
UserDocs User::QueryV2(const ctx::Context& c, std::string_view project, db::QueryOption option,
                       const std::vector<std::string>& dept_tables) const {
  // Splits the requested projection into user columns, department tables and roles. It has to
  // happen before option is moved into FindFilter, which should see the user part only.
  Projections p = RewriteProjection(option.project, &dept_tables);
  option.project = std::move(p.user);
  const auto& kind = entity::UserSchemaNoStruct();
  db::Holder h;
  h.type = &kind.Table();
  UserDocs out;
  out.count = db_->FindFilter(c, project, kind.TableName(), std::move(option), &h);

  // user_ids runs parallel to the rows, with an empty string where a document has no string id,
  // while page_ids holds just the ids to query. Ids u1, none, u3 give user_ids {"u1", "", "u3"}
  // and page_ids {"u1", "u3"}.
  std::vector<std::string> user_ids(h.rows.size());
  std::vector<std::string> page_ids;
  out.docs.reserve(h.rows.size());
  for (size_t i = 0; i < h.rows.size(); ++i) {
    out.docs.push_back(RowMap(h.rows[i]));
    const json::value* id = out.docs.back().if_contains("id");
    if (!id || !id->is_string()) continue;
    user_ids[i] = std::string(id->get_string());
    page_ids.push_back(user_ids[i]);
  }
  // The links of the whole page, one read per link table.
  LinkRows dept_links;
  std::unordered_map<std::string, std::vector<std::string>> role_links;
  if (!p.tables.empty() && !page_ids.empty()) {
    dept_links = LinksByUser(page_ids, [&](const auto& ids) { return QueryUserDept(c, project, ids); });
  }
  if (p.roles && !page_ids.empty()) role_links = RoleIdsByUser(*db_, c, project, page_ids);

  // Per user: the department ids of each projected table and the role ids.
  std::vector<std::vector<std::vector<std::string>>> user_depts(h.rows.size());
  // Indexed by row like user_ids; user_depts is indexed by row and then by position in p.tables.
  std::vector<std::vector<std::string>> user_roles(h.rows.size());
  std::vector<std::vector<std::string>> all_depts(p.tables.size());
  std::vector<std::string> all_roles;  // each role once: the page's users share a few
  std::unordered_set<std::string> seen_roles;
  for (size_t i = 0; i < h.rows.size(); ++i) {
    if (user_ids[i].empty()) continue;
    user_depts[i].resize(p.tables.size());
    for (size_t t = 0; t < p.tables.size(); ++t) {
      user_depts[i][t] = DeptIdsOf(LinksOf(dept_links, user_ids[i]), p.tables[t].first);
      // Ids can repeat here when users share a department; the map filled from the records below
      // still keeps one document per id.
      all_depts[t].insert(all_depts[t].end(), user_depts[i][t].begin(), user_depts[i][t].end());
    }
    if (p.roles) {
      if (auto it = role_links.find(user_ids[i]); it != role_links.end()) user_roles[i] = it->second;
      for (const auto& role : user_roles[i]) {
        if (seen_roles.insert(role).second) all_roles.push_back(role);
      }
    }
  }
  // An unset entry means that no user of the page links to the table, and its key is then left out
  // of every document. A set but empty map means links exist but no record was found, which gives
  // empty arrays.
  std::vector<std::optional<std::map<std::string, json::value>>> records(p.tables.size());
  for (size_t t = 0; t < p.tables.size(); ++t) {
    if (all_depts[t].empty()) continue;
    // "id" is added whatever the caller asked for, since the records are matched to users by it.
    // Every requested key becomes 1, whatever its value was.
    json::object projection{{"id", 1}};
    for (const auto& [key, value] : p.tables[t].second) projection[key] = 1;
    auto& by_id = records[t].emplace();
    for (auto& r : dept_tables_->ReadRecords(c, project, p.tables[t].first, all_depts[t], projection)) {
      const json::value* rid = r.if_contains("id");
      // The key is copied into a string of its own before the record is moved, because rid points
      // into that record.
      if (rid && rid->is_string()) by_id.emplace(std::string(rid->get_string()), std::move(r));
    }
  }
  std::map<std::string, json::value> roles;
  // Dereferencing p.roles is valid here: all_roles is filled only when p.roles is set.
  if (!all_roles.empty()) roles = RoleDocs(*db_, c, project, all_roles, *p.roles);
  for (size_t i = 0; i < out.docs.size(); ++i) {
    json::object& doc = out.docs[i];
    const json::value* id = doc.if_contains("id");
    if (id && id->is_string()) {
      for (size_t t = 0; t < p.tables.size(); ++t) {
        // One linked user is enough to give the key to every user with an id: if u1 links to
        // "team" and u2 does not, u2 gets an empty "team" array.
        if (records[t]) doc[p.tables[t].first] = DocsInOrder(user_depts[i][t], *records[t]);
      }
      // The same rule for roles: the key appears on all users with an id, or on none when the page
      // has no role link.
      if (p.roles && !all_roles.empty()) doc["roles"] = DocsInOrder(user_roles[i], roles);
    }
    DecodeUserJson(doc);
  }
  return out;
}

}  // namespace user::store

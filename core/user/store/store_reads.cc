/*
 * Reads users as typed rows, together with their departments and roles. Both relations go through
 * link tables: a read takes the links by user id, collects the department or role ids from them,
 * fetches those rows and attaches them under "department" and "roles". Get and GetByName do this
 * for a single user through FillLinks, while Query does it for a whole page at once and only for
 * the relations its projection asks for. The link queries by user, department or role share
 * ReadLinks, and Query reuses two of them. The name check and the role-name lookup stand apart
 * from that path.
 */
#include <algorithm>
#include <map>

#include "core/frame/errors.h"
#include "core/login/errors.h"
#include "core/user/store.h"
#include "core/user/store/store_support.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace user::store {

using namespace support;

namespace {

// Strips ASCII whitespace from both ends: "  a b \n" has its first kept character at 2 and its
// last at 4, so 3 characters remain, "a b". The npos test covers empty and all-blank input, where
// substr would throw.
std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n\v\f") - first + 1));
}

// One entry per row in row order, repeats included, so positions match the rows passed in.
std::vector<std::string> ColumnOf(const std::vector<entity::Row>& rows, std::string_view column) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& r : rows) out.push_back(r.Text(column));
  return out;
}

// The rows found for the ids, in the order of the ids; ids without a row skipped.
std::vector<entity::Row> InOrder(const std::vector<std::string>& ids, const std::map<std::string, entity::Row>& by_id) {
  std::vector<entity::Row> out;
  for (const auto& id : ids) {
    auto it = by_id.find(id);
    // Copied, not moved, because the same department or role can belong to several users of the
    // page.
    if (it != by_id.end()) out.push_back(it->second);
  }
  return out;
}

// The id is taken out before the row is moved into the map. If two rows share an id, the first one
// stays.
std::map<std::string, entity::Row> ById(std::vector<entity::Row> rows) {
  std::map<std::string, entity::Row> out;
  for (auto& r : rows) {
    std::string id = r.Text("id");
    out.emplace(std::move(id), std::move(r));
  }
  return out;
}

// Every table name other than kUserRole is read as the department link table, so a third link
// table would need a branch of its own. An empty filter reads the whole table.
std::vector<entity::Row> ReadLinks(db::Client& db, const ctx::Context& c, std::string_view project,
                                   std::string_view table, json::object filter) {
  const entity::Schema& kind = table == kUserRole ? entity::UserRole() : entity::UserDept();
  return ReadKind(db, c, project, kind, std::move(filter));
}

// Fills the user's department and role ids and rows (steps shared by Get and GetByName).
void FillLinks(db::Client& db, const ctx::Context& c, std::string_view project, std::string_view id, entity::Row& row) {
  const std::vector<std::string> one{std::string(id)};
  const json::object by_user = Where("userId", TextList(one));
  const auto dept_ids = ColumnOf(
      errors::WithCode(frame::codes::kDeptLinksUnread, [&] { return ReadLinks(db, c, project, kUserDept, by_user); }),
      "departmentId");
  // The ids come from the links, not from the department rows, so an id whose department row is
  // gone still shows here while "department" lacks it. The role part below works the same way.
  row.carried["departmentIds"] = TextList(dept_ids);
  // Without links the second read is skipped, but the entry is still set, so a user from Get
  // always has "department" and "roles", if only as empty lists.
  row.related["department"] =
      dept_ids.empty() ? std::vector<entity::Row>{}
                       : ReadKind(db, c, project, entity::DeptSchema(), Where("id", TextList(dept_ids)));
  const auto role_ids = ColumnOf(
      errors::WithCode(frame::codes::kRoleLinksUnread, [&] { return ReadLinks(db, c, project, kUserRole, by_user); }),
      "roleId");
  row.carried["rolesIds"] = TextList(role_ids);
  row.related["roles"] =
      role_ids.empty() ? std::vector<entity::Row>{}
                       : ReadKind(db, c, project, entity::RoleSchema(), Where("id", TextList(role_ids)));
}


}  // namespace

// custom_, writes_ and projects_ are built from the member db_, since the parameter has already
// been moved from; db_ must therefore stay declared ahead of them in the class.
User::User(std::shared_ptr<db::Client> db, std::shared_ptr<DeptTables> dept_tables)
    : db_(std::move(db)), dept_tables_(std::move(dept_tables)), custom_(db_), writes_(db_), projects_(db_) {}

// Throws 400 for a blank name or one another user holds, and returns silently otherwise. Trimming
// serves the blank test alone; the comparison uses the name as given.
void User::CheckName(const ctx::Context& c, std::string_view project, std::string_view id,
                     std::string_view name) const {
  if (Trim(name).empty()) throw errors::New400Response(errors::codes::kBlankName, "");
  db::QueryOption q;
  // The user's own row is left out, so saving a profile with its name unchanged passes.
  q.filter = json::object{{"id", json::object{{"$ne", id}}}, {"name", name}};
  const auto& kind = entity::UserSchemaNoStruct();
  if (db_->Count(c, project, kind.TableName(), std::move(q), &kind.Table()) > 0) {
    throw errors::New400Response(errors::codes::kNameTaken, "名称[%s]已被占用", std::string(name));
  }
}

// An empty table_id means links of every department-type table; otherwise the filter also asks for
// that table, as the same department id may occur under different tables.
std::vector<entity::Row> User::QueryDeptUser(const ctx::Context& c, std::string_view project,
                                             std::string_view table_id,
                                             const std::vector<std::string>& department_ids) const {
  json::object filter = Where("departmentId", TextList(department_ids));
  if (table_id.empty()) return ReadLinks(*db_, c, project, kUserDept, std::move(filter));
  filter["tableId"] = table_id;
  return ReadLinks(*db_, c, project, kUserDept, std::move(filter));
}

std::vector<entity::Row> User::QueryUserDept(const ctx::Context& c, std::string_view project,
                                             const std::vector<std::string>& user_ids) const {
  return ReadLinks(*db_, c, project, kUserDept, Where("userId", TextList(user_ids)));
}

std::vector<entity::Row> User::QueryUserAndDeptAll(const ctx::Context& c, std::string_view project) const {
  return ReadLinks(*db_, c, project, kUserDept, {});
}

std::vector<entity::Row> User::QueryRoleAndUserAll(const ctx::Context& c, std::string_view project) const {
  return ReadLinks(*db_, c, project, kUserRole, {});
}

std::vector<entity::Row> User::QueryRoleUser(const ctx::Context& c, std::string_view project,
                                             const std::vector<std::string>& role_ids) const {
  return ReadLinks(*db_, c, project, kUserRole, Where("roleId", TextList(role_ids)));
}

std::vector<entity::Row> User::QueryUserRole(const ctx::Context& c, std::string_view project,
                                             const std::vector<std::string>& user_ids) const {
  return ReadLinks(*db_, c, project, kUserRole, Where("userId", TextList(user_ids)));
}

entity::Row User::Get(const ctx::Context& c, std::string_view project, std::string_view id) const {
  const auto& kind = entity::UserSchemaNoStruct();
  entity::Row row;
  db_->FindByID(c, project, kind.TableName(), std::string(id), &row, &kind.Table());
  FillLinks(*db_, c, project, id, row);
  return row;
}

// Finding no user is an error for the caller, not an empty row. Otherwise the first row found is
// used and completed exactly as in Get.
entity::Row User::GetByName(const ctx::Context& c, std::string_view project, std::string_view name) const {
  auto rows = ReadKind(*db_, c, project, entity::UserSchemaNoStruct(), Where("name", json::string(name)));
  if (rows.empty()) throw errors::New400Response(login::codes::kNoSuchUser, "用户不存在，请重新输入");
  entity::Row row = std::move(rows.front());
  FillLinks(*db_, c, project, row.Text("id"), row);
  return row;
}

// Reads the page, then the links of its users, then the linked departments and roles once for the
// whole page, and attaches them by row position.
UserRows User::Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const {
  // Passing no department tables sets this apart from QueryV2: departments come back as one
  // "department" relation instead of one key per table.
  Projections p = RewriteProjection(option.project, nullptr);
  option.project = std::move(p.user);
  const auto& kind = entity::UserSchemaNoStruct();
  db::Holder h;
  h.type = &kind.Table();
  UserRows out;
  out.count = db_->FindFilter(c, project, kind.TableName(), std::move(option), &h);
  out.rows = std::move(h.rows);
  if (!p.roles && !p.department) return out;

  // The links of the whole page, one read per link table.
  std::vector<std::string> page_ids;
  page_ids.reserve(out.rows.size());
  // One id per row without skipping any, so page_ids[i] always belongs to out.rows[i]; the loops
  // below index both with the same i.
  for (const auto& row : out.rows) page_ids.push_back(row.Text("id"));
  LinkRows dept_links, role_links;
  if (p.department && !page_ids.empty()) {
    dept_links = LinksByUser(page_ids, [&](const auto& ids) {
      // Wrapped inside the callback so that a failure in any chunk of the link read carries the
      // department-link code; the role links below get their own.
      return errors::WithCode(frame::codes::kDeptLinksUnread, [&] { return QueryUserDept(c, project, ids); });
    });
  }
  if (p.roles && !page_ids.empty()) {
    role_links = LinksByUser(page_ids, [&](const auto& ids) {
      return errors::WithCode(frame::codes::kRoleLinksUnread, [&] { return QueryUserRole(c, project, ids); });
    });
  }
  std::vector<std::vector<std::string>> dept_ids(out.rows.size()), role_ids(out.rows.size());
  std::vector<std::string> all_depts, all_roles;
  for (size_t i = 0; i < out.rows.size(); ++i) {
    if (p.department) {
      dept_ids[i] = ColumnOf(LinksOf(dept_links, page_ids[i]), "departmentId");
      all_depts.insert(all_depts.end(), dept_ids[i].begin(), dept_ids[i].end());
    }
    if (p.roles) {
      role_ids[i] = ColumnOf(LinksOf(role_links, page_ids[i]), "roleId");
      all_roles.insert(all_roles.end(), role_ids[i].begin(), role_ids[i].end());
    }
  }
  // If no user of the page has a link, the rows return without any "department" or "roles" entry.
  // Once one link exists, every row gets an entry for each requested relation, empty where that
  // user has none.
  if (all_depts.empty() && all_roles.empty()) return out;
  std::map<std::string, entity::Row> depts, roles;
  if (!all_depts.empty()) {
    // Dereferencing p.department is valid because all_depts is filled only when it is set; the
    // same holds for p.roles below.
    depts = ById(ReadKind(*db_, c, project, entity::DeptSchema(), Where("id", TextList(all_depts)), *p.department));
  }
  if (!all_roles.empty()) {
    roles = ById(ReadKind(*db_, c, project, entity::RoleSchema(), Where("id", TextList(all_roles)), *p.roles));
  }
  for (size_t i = 0; i < out.rows.size(); ++i) {
    if (p.department) out.rows[i].related["department"] = InOrder(dept_ids[i], depts);
    if (p.roles) out.rows[i].related["roles"] = InOrder(role_ids[i], roles);
  }
  return out;
}

// Reads only id and name. Rows come back as the query returns them, not arranged by role_ids, and
// an id without a role is simply missing, so callers should match by id and not by position.
std::vector<entity::Row> User::RoleNames(const ctx::Context& c, std::string_view project,
                                         const std::set<std::string>& role_ids) const {
  const entity::Schema& roles = entity::RoleSchema();
  db::Holder found;
  found.type = &roles.Table();
  db::QueryOption by_id;
  json::array ids;
  for (const auto& r : role_ids) ids.emplace_back(r);
  by_id.filter["id"] = json::object{{"$in", std::move(ids)}};
  by_id.project = {{"id", 1}, {"name", 1}};
  db_->FindFilter(c, project, roles.TableName(), std::move(by_id), &found);
  // The explicit move is needed: rows is a member of a local, which a plain return would copy.
  return std::move(found.rows);
}

}  // namespace user::store

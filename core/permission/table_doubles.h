// Doubles of the permission logic's neighbours that read the real tables through the SQL
// client: the user reads, the model reads, the record reads as the root user and the
// dashboard read. Shared by the tests and the benchmarks.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/permission/logic.h"
#include "core/permission/store/record_reads.h"
#include "core/user/reads.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"

namespace permission::testing {

// Only a key column gets a size and the primary key mark; other columns keep the defaults of
// entity::Column.
inline entity::Column TextColumn(std::string name, bool key = false) {
  entity::Column col;
  col.name = std::move(name);
  col.type = entity::ColumnType::kText;
  if (key) {
    col.size = 64;
    col.primary_key = true;
  }
  return col;
}

// A table of text columns, the first the key.
inline entity::TableDesc TextTable(std::string name, const std::vector<std::string>& columns) {
  entity::TableDesc d;
  d.name = std::move(name);
  for (size_t i = 0; i < columns.size(); ++i) d.columns.push_back(TextColumn(columns[i], i == 0));
  return d;
}

// The function-local static gives one descriptor for the whole program, so records and holders can
// keep its address. "schema" and "function" are text columns that hold JSON.
inline const entity::TableDesc& ModelTable() {
  static const entity::TableDesc d = TextTable("table", {"id", "title", "schema", "function"});
  return d;
}
inline const entity::TableDesc& DashboardTable() {
  static const entity::TableDesc d = TextTable("dashboard", {"id", "name", "user"});
  return d;
}

using store::ReadDocs;
using store::RecordDoc;

// The user reads over "user", "user_role", "role" and "user_dept".
class TableUsers : public user::store::Reads {
 public:
  explicit TableUsers(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  // Set by a test to make QueryDeptUser throw. The other reads ignore it, so Get still works while
  // the flag is on.
  bool fail_links = false;

  // Puts a user together from several reads: the row itself, then its role links, the roles they
  // name and its department links. A user that does not exist gives a fresh empty row, not an
  // exception, so callers have to look at the row's content.
  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    const entity::Schema& users = entity::UserSchema();
    entity::Row row = users.NewRow();
    if (!db_->FindByID(c, project, users.TableName(), std::string(id), &row, &users.Table())) return users.NewRow();
    json::array role_ids;
    for (const auto& link : Links(c, project, entity::UserRole(), "userId", {std::string(id)})) {
      role_ids.emplace_back(link.Text("roleId"));
    }
    const entity::Schema& roles = entity::RoleSchema();
    // A link whose role row is missing keeps its id in "rolesIds" but adds nothing to "roles".
    // With links to r1 and a deleted r2, two ids are carried and one role is related.
    for (const auto& rid : role_ids) {
      // Declared inside the loop so that no column of one role can carry over into the next.
      entity::Row role;
      if (db_->FindByID(c, project, roles.TableName(), std::string(rid.get_string()), &role, &roles.Table())) {
        row.related["roles"].push_back(role);
      }
    }
    // Set even when there are no links, so the key is present for each user that is found, with an
    // empty array if need be.
    row.carried["rolesIds"] = role_ids;
    json::array dept_ids;
    // There is no filter on tableId here, so the ids cover the user's departments of each
    // department-type model.
    for (const auto& link : QueryUserDept(c, project, {std::string(id)})) dept_ids.emplace_back(link.Text("departmentId"));
    row.carried["departmentIds"] = dept_ids;
    return row;
  }
  json::object GetV2(const ctx::Context&, std::string_view, std::string_view) const override { throw Unused(); }
  entity::Row GetByName(const ctx::Context&, std::string_view, std::string_view) const override { throw Unused(); }

  user::store::UserRows Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const override {
    const entity::Schema& users = entity::UserSchema();
    db::Holder holder;
    holder.type = &users.Table();
    user::store::UserRows out;
    // The count is what FindFilter returns, while the rows arrive in the holder; they can be moved
    // out only after this call.
    out.count = db_->FindFilter(c, project, users.TableName(), std::move(option), &holder);
    out.rows = std::move(holder.rows);
    return out;
  }
  user::store::UserDocs QueryV2(const ctx::Context&, std::string_view, db::QueryOption) const override {
    throw Unused();
  }
  std::vector<entity::Row> QueryRoleUser(const ctx::Context& c, std::string_view project,
                                         const std::vector<std::string>& role_ids) const override {
    return Links(c, project, entity::UserRole(), "roleId", role_ids);
  }
  // An empty table_id leaves the table out of the filter and so takes the links of these
  // departments whichever model they belong to.
  std::vector<entity::Row> QueryDeptUser(const ctx::Context& c, std::string_view project, std::string_view table_id,
                                         const std::vector<std::string>& department_ids) const override {
    if (fail_links) throw std::runtime_error("user_dept read failed");
    db::QueryOption q;
    q.filter["departmentId"] = ToArray(department_ids);
    if (!table_id.empty()) q.filter["tableId"] = table_id;
    return Read(c, project, entity::UserDept(), std::move(q));
  }
  std::vector<entity::Row> QueryUserDept(const ctx::Context& c, std::string_view project,
                                         const std::vector<std::string>& user_ids) const override {
    return Links(c, project, entity::UserDept(), "userId", user_ids);
  }
  std::vector<entity::Row> QueryRoleAndUserAll(const ctx::Context&, std::string_view) const override {
    throw Unused();
  }

 private:
  // Returns the exception instead of throwing it, so that callers write `throw Unused()` and need
  // no return value. A call the permission logic is not expected to make then fails loudly instead
  // of giving made-up data.
  static std::logic_error Unused() { return std::logic_error("not used by the permission logic"); }
  static json::array ToArray(const std::vector<std::string>& ids) {
    json::array a;
    for (const auto& id : ids) a.emplace_back(id);
    return a;
  }
  // The one path by which link rows are read: the kind supplies both the table name and the
  // descriptor the holder needs to type its rows.
  std::vector<entity::Row> Read(const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                                db::QueryOption q) const {
    db::Holder holder;
    holder.type = &kind.Table();
    db_->FindFilter(c, project, kind.TableName(), std::move(q), &holder);
    return holder.rows;
  }
  // `column` picks the direction of the lookup: "userId" gives the links of users, "roleId" those
  // of roles. An empty id list is not treated specially and goes into the filter as an empty
  // array.
  std::vector<entity::Row> Links(const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                                 const char* column, const std::vector<std::string>& ids) const {
    db::QueryOption q;
    q.filter[column] = ToArray(ids);
    return Read(c, project, kind, std::move(q));
  }

  std::shared_ptr<db::Client> db_;
};

// The model reads over "table" ("function" a JSON list of features).
class TableModels : public logic::ModelReads {
 public:
  explicit TableModels(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, const std::string& project) const override {
    db::QueryOption q;
    // "function" is stored as JSON text, so the feature is matched as a pattern within that text:
    // ["dataAuth"] matches and [] does not.
    q.filter["function"] = json::object{{"$regex", "dataAuth"}};
    return ReadDocs(*db_, c, project, "table", std::move(q));
  }
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project,
                                  db::QueryOption option) const override {
    // Adds the id to whatever projection the caller chose, so the models can be told apart even
    // when the caller asked only for other fields.
    option.project["id"] = 1;
    return ReadDocs(*db_, c, project, "table", std::move(option));
  }
  // Runs the plain Query on a copy of the option, so the caller's option stays as it was, and
  // ignores the unnamed object. `docs` must not be null, and its former content is replaced.
  int64_t QueryDynamic(const ctx::Context& c, const std::string& project, db::QueryOption& option,
                       const json::object&, std::vector<json::object>* docs) const override {
    *docs = Query(c, project, option);
    // The total is the number of documents returned, so an option that limits the result limits
    // this number as well.
    return static_cast<int64_t>(docs->size());
  }
  // A missing model throws ErrNotFound, unlike TableUsers::Get, which gives an empty row.
  json::object GetDynamic(const ctx::Context& c, const std::string& project, const std::string& id) const override {
    db::QueryOption q;
    q.filter["id"] = id;
    std::vector<json::object> found = ReadDocs(*db_, c, project, "table", std::move(q));
    if (found.empty()) throw errors::ErrNotFound;
    return std::move(found.front());
  }

 private:
  std::shared_ptr<db::Client> db_;
};

// The records as stored: the model's table under the option as given.
class TableRecords : public logic::StoredRecords {
 public:
  explicit TableRecords(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project, const std::string& table_id,
                                  db::QueryOption option) const override {
    // The model's id is used directly as the table name, and no condition is added to the option.
    return ReadDocs(*db_, c, project, table_id, std::move(option));
  }

 private:
  std::shared_ptr<db::Client> db_;
};

// Reads dashboards as rows typed by DashboardTable, in a repeatable order.
class TableDashboards : public logic::DashboardReads {
 public:
  explicit TableDashboards(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  std::vector<entity::Row> Query(const ctx::Context& c, const std::string& project,
                                 db::QueryOption option) const override {
    db::Holder holder;
    holder.type = &DashboardTable();
    // Overwrites a direction the caller may have set for id, so that tests can compare lists
    // without depending on the engine's row order.
    option.sort["id"] = 1;
    db_->FindFilter(c, project, "dashboard", std::move(option), &holder);
    return holder.rows;
  }

 private:
  std::shared_ptr<db::Client> db_;
};

}  // namespace permission::testing

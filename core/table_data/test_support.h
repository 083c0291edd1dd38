// The permission logic on real tables for the tests: one fixture of users with roles and
// departments of a department-type model ("org", o2 below o1), an ordinary model
// ("asset") with one record created by each user, and doubles of the neighbours that
// read those tables through the SQL client. The login information lives in real Redis.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/setting/logic.h"
#include "core/table_data/logic.h"
#include "core/table_data/login_cache.h"
#include "core/user/reads.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"

namespace table_data::testing {

using Ids = std::vector<std::string>;

// Only a key column is given a size and the primary key mark; the others keep the descriptor's
// defaults.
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

// Built once and kept for the whole run, because records and holders refer to a description by
// pointer.
inline const entity::TableDesc& ModelTable() {
  static const entity::TableDesc d = TextTable("table", {"id", "title", "schema", "function"});
  return d;
}
inline const entity::TableDesc& DashboardTable() {
  static const entity::TableDesc d = TextTable("dashboard", {"id", "name", "user"});
  return d;
}

// A stored row as the record reads answer it: texts holding a JSON list or object decoded.
inline json::object RecordDoc(const entity::Row& row) {
  json::object doc;
  for (const auto& [column, value] : row.values) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      if (!text->empty() && (text->front() == '[' || text->front() == '{')) {
        try {
          doc[column] = json::Parse(*text);
          // Skips the plain assignment below. A parse that throws falls through to it instead, so
          // "[]" becomes an empty list while "[x" stays a text.
          continue;
        } catch (const std::exception&) {
        }
      }
      doc[column] = *text;
    } else if (const auto* b = std::get_if<bool>(&value)) {
      doc[column] = *b;
    } else if (const auto* i = std::get_if<int64_t>(&value)) {
      doc[column] = *i;
    } else if (entity::IsNull(value)) {
      // A null is kept as a JSON null, so the key is present. A value of a kind not tested in this
      // chain adds no key at all.
      doc[column] = nullptr;
    }
  }
  return doc;
}

// Reads rows and decodes each with RecordDoc, so list and object columns arrive as JSON values and
// the logic sees documents, not stored text.
inline std::vector<json::object> ReadDocs(db::Client& db, const ctx::Context& c, const std::string& project,
                                          const std::string& table, db::QueryOption q) {
  db::Holder holder;
  db.FindFilter(c, project, table, std::move(q), &holder);
  std::vector<json::object> docs;
  for (const auto& row : holder.rows) docs.push_back(RecordDoc(row));
  return docs;
}

// The user reads over "user", "user_role", "role" and "user_dept".
class TableUsers : public user::store::Reads {
 public:
  explicit TableUsers(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  // A test sets this to make QueryDeptUser throw, to see how the logic behaves when the department
  // links cannot be read. The other reads ignore it.
  bool fail_links = false;

  // Assembles a user from several tables: its own row, the role links and the roles behind them,
  // then the department links. The roles go into "related" as rows, the ids into "carried" as JSON
  // lists.
  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    const entity::Schema& users = entity::UserSchema();
    entity::Row row = users.NewRow();
    // An unknown id gives a blank user row and no error, so callers cannot rely on an exception
    // for a missing user.
    if (!db_->FindByID(c, project, users.TableName(), std::string(id), &row, &users.Table())) return users.NewRow();
    json::array role_ids;
    for (const auto& link : Links(c, project, entity::UserRole(), "userId", {std::string(id)})) {
      role_ids.emplace_back(link.Text("roleId"));
    }
    const entity::Schema& roles = entity::RoleSchema();
    for (const auto& rid : role_ids) {
      entity::Row role;
      // A link whose role has no row adds nothing here, but its id still appears in "rolesIds", so
      // the two lists can differ in length.
      if (db_->FindByID(c, project, roles.TableName(), std::string(rid.get_string()), &role, &roles.Table())) {
        row.related["roles"].push_back(role);
      }
    }
    row.carried["rolesIds"] = role_ids;
    json::array dept_ids;
    for (const auto& link : QueryUserDept(c, project, {std::string(id)})) dept_ids.emplace_back(link.Text("departmentId"));
    row.carried["departmentIds"] = dept_ids;
    return row;
  }
  json::object GetV2(const ctx::Context&, std::string_view, std::string_view) const override { throw Unused(); }
  entity::Row GetByName(const ctx::Context&, std::string_view, std::string_view) const override { throw Unused(); }

  user::store::UserRows Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const override {
    // Role membership is held in "user_role", so the condition is turned into user ids before the
    // user table is searched.
    RolesToIDs(c, project, option.filter);
    const entity::Schema& users = entity::UserSchema();
    db::Holder holder;
    holder.type = &users.Table();
    user::store::UserRows out;
    // The count is what FindFilter returns, and the rows come from the holder, which is moved from
    // only after the call.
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
  std::vector<entity::Row> QueryDeptUser(const ctx::Context& c, std::string_view project, std::string_view table_id,
                                         const std::vector<std::string>& department_ids) const override {
    // Stands before the query, so the failure does not depend on the engine or on the stored
    // links.
    if (fail_links) throw std::runtime_error("user_dept read failed");
    db::QueryOption q;
    q.filter["departmentId"] = ToArray(department_ids);
    // An empty table id adds no condition, so links to departments of every model match.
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
  // The reads that the permission logic does not need throw this, so a test fails at once if the
  // logic starts to call one of them.
  static std::logic_error Unused() { return std::logic_error("not used by the permission logic"); }
  static json::array ToArray(const std::vector<std::string>& ids) {
    json::array a;
    for (const auto& id : ids) a.emplace_back(id);
    return a;
  }
  // Runs a query on one entity kind, giving the holder the kind's own table description. The link
  // reads all end here.
  std::vector<entity::Row> Read(const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                                db::QueryOption q) const {
    db::Holder holder;
    holder.type = &kind.Table();
    db_->FindFilter(c, project, kind.TableName(), std::move(q), &holder);
    return holder.rows;
  }
  // Finds the link rows whose column holds one of the ids. The same helper serves both directions:
  // from a user to its roles or departments by "userId", and from roles to their users by
  // "roleId".
  std::vector<entity::Row> Links(const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                                 const char* column, const std::vector<std::string>& ids) const {
    db::QueryOption q;
    q.filter[column] = ToArray(ids);
    return Read(c, project, kind, std::move(q));
  }
  // "roles" {"$in": ids} becomes "id" with the linked users, at the top and inside "$or".
  void RolesToIDs(const ctx::Context& c, std::string_view project, json::object& filter) const {
    // With the fixture's users, {"roles": {"$in": ["r1"]}} becomes an "id" condition on u_role,
    // u_peer and app1, the three users linked to r1.
    if (json::value* roles = filter.if_contains("roles")) {
      std::vector<std::string> role_ids;
      if (roles->is_object() && roles->get_object().contains("$in")) {
        for (const auto& r : roles->get_object().at("$in").get_array()) role_ids.emplace_back(r.get_string());
      }
      json::array users;
      for (const auto& link : QueryRoleUser(c, project, role_ids)) users.emplace_back(link.Text("userId"));
      // The pointer roles refers into the filter, so the role ids were copied out and the users
      // looked up before this erase.
      filter.erase("roles");
      filter["id"] = json::object{{"$in", users}};
    }
    // Looked up only after the rewrite above, since erasing and adding keys can move the values a
    // pointer refers to.
    if (json::value* alternatives = filter.if_contains("$or"); alternatives != nullptr && alternatives->is_array()) {
      for (auto& a : alternatives->get_array()) {
        // The recursion rewrites each alternative on its own, and so also reaches an "$or" nested
        // inside one.
        if (a.is_object()) RolesToIDs(c, project, a.get_object());
      }
    }
  }

  std::shared_ptr<db::Client> db_;
};

// The model reads over "table" ("function" a JSON list of features).
class TableModels : public logic::ModelReads {
 public:
  explicit TableModels(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  std::vector<json::object> GetDeptTypeTable(const ctx::Context& c, const std::string& project) const override {
    db::QueryOption q;
    // The feature list is stored as JSON text, so a pattern on that text selects the
    // department-type models: "org" with ["dataAuth"] matches, "asset" with [] does not.
    q.filter["function"] = json::object{{"$regex", "dataAuth"}};
    return ReadDocs(*db_, c, project, "table", std::move(q));
  }
  std::vector<json::object> Query(const ctx::Context& c, const std::string& project,
                                  db::QueryOption option) const override {
    // The id is added to the columns the caller asks for, so the documents can be told apart.
    option.project["id"] = 1;
    return ReadDocs(*db_, c, project, "table", std::move(option));
  }

 private:
  std::shared_ptr<db::Client> db_;
};

// The record reads as the root user: the model's table under the option as given.
class TableRecords : public logic::RecordQuery {
 public:
  explicit TableRecords(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  logic::Records Query(const ctx::Context& c, const logic::InputParam& param) const override {
    db::QueryOption q = param.query;
    // An empty projection stands for all columns, and adding the id would narrow it to that one;
    // only a projection that already names columns gets the id.
    if (!q.project.empty()) q.project["id"] = 1;
    logic::Records out;
    out.records = ReadDocs(*db_, c, param.project_id, param.table_id, std::move(q));
    // The total is the number of rows read under the option, not a separate count, so a limit in
    // the option lowers it too.
    out.total = static_cast<int64_t>(out.records.size());
    return out;
  }
  // Reads the rows of "table" whatever the unnamed argument holds, and leaves the total unset.
  logic::Records QueryTableSchema(const ctx::Context& c, const std::string& project, const std::string&,
                                  db::QueryOption option) const override {
    if (!option.project.empty()) option.project["id"] = 1;
    // A sort by id gives the models a repeatable order on each engine.
    option.sort["id"] = 1;
    logic::Records out;
    out.records = ReadDocs(*db_, c, project, "table", std::move(option));
    return out;
  }

 private:
  std::shared_ptr<db::Client> db_;
};

// The dashboard reads over "dashboard", which return typed rows and not decoded documents; the
// sort by id keeps their order repeatable.
class TableDashboards : public logic::DashboardReads {
 public:
  explicit TableDashboards(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  std::vector<entity::Row> Query(const ctx::Context& c, const std::string& project,
                                 db::QueryOption option) const override {
    db::Holder holder;
    holder.type = &DashboardTable();
    option.sort["id"] = 1;
    db_->FindFilter(c, project, "dashboard", std::move(option), &holder);
    return holder.rows;
  }

 private:
  std::shared_ptr<db::Client> db_;
};

// The code of the ResponseError that f throws; 0 when it throws none, -1 for another error.
template <class F>
int64_t CodeOf(F&& f) {
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return e.code();
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}
// Works as CodeOf does, with the same 0 and -1, but gives the status code of the ResponseError.
template <class F>
int64_t StatusOf(F&& f) {
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return e.status_code();
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

// Turns a JSON literal in a test into an object; as_object throws when the text holds another kind
// of value.
inline json::object Doc(std::string_view text) { return json::Parse(text).as_object(); }

// Wires the permission logic to the table doubles above, the real setting logic and a login cache
// in Redis, all over one engine's database. SetUp leaves the tables without rows: a test calls
// LoadFixture, or User, Role and SaveTexts for data of its own, then works through logic_ and
// compares results with AssetIDs or ContextOf.
class PermissionTest : public db::testing::EngineTest {
 protected:
  static constexpr const char* kRoot = "root";

  void SetUp() override {
    EngineTest::SetUp();
    // Without a client nothing else is built, and logic_, users_ and redis_ stay null.
    if (!client_) return;
    std::string addr;
    REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    client_->CreateDB(project_);
    users_ = std::make_shared<TableUsers>(client_);
    cache_ = store::NewRedisLoginCache(redis_);
    logic::Deps deps;
    deps.db = client_;
    deps.users = users_;
    deps.models = std::make_shared<TableModels>(client_);
    deps.records = std::make_shared<TableRecords>(client_);
    deps.dashboards = std::make_shared<TableDashboards>(client_);
    deps.settings = setting::logic::NewSetting(client_);
    deps.login_cache = cache_;
    deps.root_user = kRoot;
    // The clock reads now_ at each call, so a test moves the logic's time by assigning to now_.
    deps.clock = [this] { return now_; };
    logic_ = std::make_unique<logic::TableData>(std::move(deps));
    // These tables are made up front so that a read finds an empty table when a test saves no row
    // of that kind, such as a user without roles.
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(),
                                       &entity::UserDept(), &entity::DeptSchema()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
  }

  void TearDown() override {
    // The hash lives outside the engine's database, so it needs its own removal. The test on
    // redis_ covers a SetUp that ended before the client was made.
    if (redis_) redis_->Del({project_ + ":loginInfo"});
    EngineTest::TearDown();
  }

  void SaveRows(const std::string& table, const entity::TableDesc& desc, std::vector<entity::Row> rows) {
    std::vector<db::Record> records;
    // Each record points at desc and does not own it, so the description must outlive the save.
    for (auto& r : rows) records.push_back({std::move(r), &desc});
    client_->Save(c_, project_, table, &records);
  }
  // Columns by name; every value a text.
  void SaveTexts(const std::string& table, const entity::TableDesc& desc,
                 const std::vector<std::vector<std::pair<std::string, std::string>>>& rows) {
    std::vector<entity::Row> out;
    for (const auto& cols : rows) {
      entity::Row r;
      for (const auto& [k, v] : cols) r.Set(k, v);
      out.push_back(std::move(r));
    }
    SaveRows(table, desc, std::move(out));
  }

  // What User writes for one person: the row itself plus one link for each role and department. An
  // empty type leaves that column as NewRow made it.
  struct UserSpec {
    std::string id;
    std::vector<std::string> roles;
    std::vector<std::string> depts;  // records of "org"
    std::string type;
    bool super = false;
  };
  void User(const UserSpec& u, const std::vector<std::pair<std::string, entity::Value>>& extra = {}) {
    entity::Row row = entity::UserSchema().NewRow();
    row.Set("id", u.id);
    row.Set("name", u.id);
    if (!u.type.empty()) row.Set("type", u.type);
    row.Set("isSuper", u.super);
    // Applied last, so an extra column can override the ones set above, the id included; the links
    // below still use u.id.
    for (const auto& [k, v] : extra) row.Set(k, v);
    SaveRows("user", entity::UserSchema().Table(), {row});
    std::vector<entity::Row> links;
    for (const auto& r : u.roles) {
      entity::Row l = entity::UserRole().NewRow();
      l.Set("userId", u.id);
      l.Set("roleId", r);
      links.push_back(l);
    }
    // A user without roles or departments skips the save, so no empty batch is sent.
    if (!links.empty()) SaveRows("user_role", entity::UserRole().Table(), links);
    links.clear();
    for (const auto& d : u.depts) {
      entity::Row l = entity::UserDept().NewRow();
      l.Set("userId", u.id);
      l.Set("departmentId", d);
      // Department links made here belong to "org"; a test that needs another department model has
      // to save its links itself.
      l.Set("tableId", std::string("org"));
      links.push_back(l);
    }
    if (!links.empty()) SaveRows("user_dept", entity::UserDept().Table(), links);
  }
  void Role(const std::string& id, const std::string& name, const std::string& permission = "") {
    entity::Row row = entity::RoleSchema().NewRow();
    row.Set("id", id);
    row.Set("name", name);
    // An empty permission leaves the column as NewRow made it, and no empty text is stored.
    if (!permission.empty()) row.Set("permission", permission);
    SaveRows("role", entity::RoleSchema().Table(), {row});
  }

  // The department-type model "org" (o2 below o1, o3 apart) and the model "asset" whose
  // field "org" points at it; one asset record created by each user.
  void LoadFixture() {
    // "org" is a department model because its function list holds "dataAuth". The two schemas name
    // their target in different forms: "parent" through "relateTo", and the asset's "org" through
    // an id inside "relate", so both forms are present in the fixture.
    SaveTexts("table", ModelTable(),
              {{{"id", "org"}, {"title", "机构"}, {"function", R"(["dataAuth"])"},
                {"schema", R"({"properties":{"parent":{"type":"object","relateTo":"org"}}})"}},
               {{"id", "asset"}, {"title", "资产"}, {"function", "[]"},
                {"schema", R"({"properties":{"name":{"type":"string"},"org":{"type":"array","relate":{"id":"org"}}}})"}}});
    // The parent of o2 is stored as JSON text, which RecordDoc decodes into an object; o1 and o3
    // hold an empty text, which stays a text.
    SaveTexts("org", OrgTable(), {{{"id", "o1"}, {"name", "o1"}, {"parent", ""}},
                           {{"id", "o2"}, {"name", "o2"}, {"parent", R"({"id":"o1"})"}},
                           {{"id", "o3"}, {"name", "o3"}, {"parent", ""}}});
    Role("r1", "operator");
    Role("r2", "viewer");
    Role("rs", "超级管理员");
    // The users overlap in one respect at a time: u_role and u_peer share role r1 but sit in o1
    // and o2, while u_role and u_norole share o1 but not the role. Selecting by role and selecting
    // by department therefore give different users.
    User({"u_role", {"r1"}, {"o1"}, ""});
    User({"u_peer", {"r1"}, {"o2"}, ""});
    User({"u_norole", {}, {"o1"}, ""});
    User({"u_nodept", {"r2"}, {}, ""});
    User({"app1", {"r1"}, {}, "app", false});
    // Three users stand out by different means: root by its id, which equals deps.root_user, admin
    // by the role named "超级管理员", and u_super by its isSuper flag without any role.
    User({kRoot, {}, {}, ""});
    User({"admin", {"rs"}, {}, ""});
    User({"u_super", {}, {}, "", true});
    std::vector<std::vector<std::pair<std::string, std::string>>> assets;
    // u_super is not in this list, so it has no asset record of its own; the seven others have one
    // each.
    for (const char* u : {"u_role", "u_peer", "u_norole", "u_nodept", "app1", "root", "admin"}) {
      // The id is derived from the creator, so a result such as "rec-u_peer" shows at once whose
      // record was selected.
      assets.push_back({{"id", std::string("rec-") + u}, {"name", u}, {"creator", u}, {"org", ""}});
    }
    SaveTexts("asset", AssetTable(), assets);
  }
  // The fixture fills only id, name and parent; the two setting columns are there for tests that
  // save their own rows.
  static const entity::TableDesc& OrgTable() {
    static const entity::TableDesc d = TextTable("org", {"id", "name", "parent", "tableSetting", "tableDataSetting"});
    return d;
  }
  static const entity::TableDesc& AssetTable() {
    static const entity::TableDesc d = TextTable("asset", {"id", "name", "creator", "org"});
    return d;
  }

  // The ids of the asset records the query option selects, sorted.
  Ids AssetIDs(const json::object& query) {
    Ids ids;
    for (const auto& doc : ReadDocs(*client_, c_, project_, "asset", db::QueryOption::FromJson(query))) {
      ids.emplace_back(doc.at("id").get_string());
    }
    // Sorted here because the query may name no order, so expected lists are written in id order.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Goes through TableUsers::Get, so the user and its links must be saved before the call; later
  // changes to them need a new call.
  json::object ContextOf(const std::string& user) { return logic_->GetUserInfoInit(c_, project_, users_->Get(c_, project_, user)); }

  std::shared_ptr<redisdb::Client> redis_;
  // Kept as the concrete type, not as the Reads interface, so that a test can set fail_links while
  // the logic holds the same object.
  std::shared_ptr<TableUsers> users_;
  std::shared_ptr<logic::LoginCache> cache_;
  std::unique_ptr<logic::TableData> logic_;
  // Taken once when the fixture is built; the logic's time then stands still until a test changes
  // it.
  util::timex::Instant now_ = util::timex::SystemNow();
};

// Runs a suite on these two engines only. The names start with "::" so that the macro expands
// correctly in whatever namespace uses it, and the fixed prefix "Engines" means it is used once
// for each suite.
#define TABLE_DATA_ON_SQLITE_AND_POSTGRES(suite)                                                          \
  INSTANTIATE_TEST_SUITE_P(Engines, suite,                                                               \
                           ::testing::Values(::db::testing::EngineKind::kSQLite,                         \
                                             ::db::testing::EngineKind::kPostgres),                      \
                           ::db::testing::EngineName)

}  // namespace table_data::testing

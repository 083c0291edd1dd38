// The permission logic on real tables for the tests: one fixture of users with roles and
// departments of a department-type model ("org", o2 below o1) and an ordinary model
// ("asset") with one record created by each user, read through the doubles of
// table_doubles.h. The login information lives in real Redis.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/db/factory.h"
#include "core/permission/logic_impl.h"
#include "core/permission/context/login_cache.h"
#include "core/permission/table_doubles.h"
#include "core/setting/reads.h"
#include "core/user/reads.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/refusals.h"
#include "lib/testing/servers.h"

namespace permission::testing {

using Ids = std::vector<std::string>;

using ::testing_support::CodeOf;
using ::testing_support::Doc;
using testing_support::StatusOf;

// Builds the logic over the table doubles for each test. SetUp only prepares the stores and the
// user, role and department kinds; a test fills them with LoadFixture or with User, Role and
// SaveTexts, then calls logic_ or the helpers at the end of the class.
class PermissionTest : public db::testing::EngineTest {
 protected:
  static constexpr const char* kRoot = "root";

  void SetUp() override {
    EngineTest::SetUp();
    // The base may leave no client, and the steps below all need one.
    if (!client_) return;
    std::string addr;
    REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    client_->CreateDB(project_);
    // The fixture keeps its own pointers to the user double and the login cache, which the logic
    // shares. A test can thus set users_->fail_links after the logic is built and see the effect.
    users_ = std::make_shared<TableUsers>(client_);
    cache_ = store::NewRedisLoginCache(redis_);
    logic::Deps deps;
    deps.db = client_;
    deps.users = users_;
    // Models is virtual and is called here rather than in a constructor, where an override in a
    // derived fixture would not yet take effect. An override may use client_, which is set by now.
    deps.models = Models();
    deps.records = std::make_shared<TableRecords>(client_);
    deps.dashboards = std::make_shared<TableDashboards>(client_);
    deps.settings = setting::store::NewSettingRows(client_);
    deps.login_cache = cache_;
    deps.root_user = kRoot;
    // Reads now_ at each call instead of copying it, so a test moves the logic's time by assigning
    // now_.
    deps.clock = [this] { return now_; };
    logic_ = std::make_unique<logic::TableDataImpl>(std::move(deps));
    // Creates the tables of the five built-in kinds. The text tables "table", "org" and "asset"
    // are not among them; their rows bring their descriptor along in SaveRows.
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(),
                                       &entity::UserDept(), &entity::DeptSchema()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
  }

  // The model reads the logic is built with: the double over the text table "table".
  virtual std::shared_ptr<const logic::ModelReads> Models() { return std::make_shared<TableModels>(client_); }

  void TearDown() override {
    // redis_ is null when SetUp stopped early. The key carries the project's name, so only this
    // test's login information is removed.
    if (redis_) redis_->Del({project_ + ":loginInfo"});
    EngineTest::TearDown();
  }

  // The records point to `desc` without owning it, so it has to live until Save returns; the
  // descriptors used here are statics.
  void SaveRows(const std::string& table, const entity::TableDesc& desc, std::vector<entity::Row> rows) {
    std::vector<db::Record> records;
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

  // An empty type leaves the column as NewRow made it. Each entry of depts becomes a link with
  // tableId "org", so departments of another model cannot be given this way.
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
    // Applied last, so an extra column overrides the values set from the spec.
    for (const auto& [k, v] : extra) row.Set(k, v);
    SaveRows("user", entity::UserSchema().Table(), {row});
    std::vector<entity::Row> links;
    for (const auto& r : u.roles) {
      entity::Row l = entity::UserRole().NewRow();
      l.Set("userId", u.id);
      l.Set("roleId", r);
      links.push_back(l);
    }
    if (!links.empty()) SaveRows("user_role", entity::UserRole().Table(), links);
    // SaveRows took a copy, so the role links are still in the vector and would otherwise be saved
    // as department links too.
    links.clear();
    for (const auto& d : u.depts) {
      entity::Row l = entity::UserDept().NewRow();
      l.Set("userId", u.id);
      l.Set("departmentId", d);
      l.Set("tableId", std::string("org"));
      links.push_back(l);
    }
    if (!links.empty()) SaveRows("user_dept", entity::UserDept().Table(), links);
  }
  void Role(const std::string& id, const std::string& name, const std::string& permission = "") {
    entity::Row row = entity::RoleSchema().NewRow();
    row.Set("id", id);
    row.Set("name", name);
    // An empty permission means the column is not set at all, which differs from storing an empty
    // text.
    if (!permission.empty()) row.Set("permission", permission);
    SaveRows("role", entity::RoleSchema().Table(), {row});
  }

  // The department-type model "org" (o2 below o1, o3 apart) and the model "asset" whose
  // field "org" points at it; one asset record created by each user.
  void LoadFixture() {
    // Only "org" lists dataAuth in its function, which is what TableModels::GetDeptTypeTable
    // selects by. The asset field "org" is an array with a relate id, the shape of a
    // department-type reference.
    SaveTexts("table", ModelTable(),
              {{{"id", "org"}, {"title", "机构"}, {"function", R"(["dataAuth"])"},
                {"schema", R"({"properties":{"parent":{"type":"object","relateTo":"org"}}})"}},
               {{"id", "asset"}, {"title", "资产"}, {"function", "[]"},
                {"schema", R"({"properties":{"name":{"type":"string"},"org":{"type":"array","relate":{"id":"org"}}}})"}}});
    // A parent is stored as JSON text holding the parent's id, and a top department has an empty
    // text: o1 and o3 are tops, and o2 names o1.
    SaveTexts("org", OrgTable(), {{{"id", "o1"}, {"name", "o1"}, {"parent", ""}},
                           {{"id", "o2"}, {"name", "o2"}, {"parent", R"({"id":"o1"})"}},
                           {{"id", "o3"}, {"name", "o3"}, {"parent", ""}}});
    Role("r1", "operator");
    Role("r2", "viewer");
    Role("rs", "超级管理员");
    // The users differ in one respect at a time. u_role and u_peer share r1 but sit in o1 and o2,
    // u_norole has only a department, u_nodept only a role, and app1 has the type "app". The root
    // user is known by its id alone, admin by its role and u_super by its flag.
    User({"u_role", {"r1"}, {"o1"}, ""});
    User({"u_peer", {"r1"}, {"o2"}, ""});
    User({"u_norole", {}, {"o1"}, ""});
    User({"u_nodept", {"r2"}, {}, ""});
    User({"app1", {"r1"}, {}, "app", false});
    User({kRoot, {}, {}, ""});
    User({"admin", {"rs"}, {}, ""});
    User({"u_super", {}, {}, "", true});
    std::vector<std::vector<std::pair<std::string, std::string>>> assets;
    // Seven records for eight users: u_super creates none. The record ids follow the creator, as
    // in "rec-u_role", so expected lists can be written by hand.
    for (const char* u : {"u_role", "u_peer", "u_norole", "u_nodept", "app1", "root", "admin"}) {
      assets.push_back({{"id", std::string("rec-") + u}, {"name", u}, {"creator", u}, {"org", ""}});
    }
    SaveTexts("asset", AssetTable(), assets);
  }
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
    // Goes straight to the client, past the logic, so the result shows just what the given option
    // selects.
    for (const auto& doc : ReadDocs(*client_, c_, project_, "asset", db::QueryOption::FromJson(query))) {
      ids.emplace_back(doc.at("id").get_string());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // An unknown user does not fail at the read: Get gives an empty row, and that row goes on to
  // GetUserInfoInit.
  json::object ContextOf(const std::string& user) { return logic_->GetUserInfoInit(c_, project_, users_->Get(c_, project_, user)); }

  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<TableUsers> users_;
  std::shared_ptr<logic::LoginCache> cache_;
  std::unique_ptr<logic::TableDataImpl> logic_;
  // Taken once per test; time stands still for the logic until a test assigns a new value.
  util::timex::Instant now_ = util::timex::SystemNow();
};

// Runs each TEST_P of the suite once per engine. The names start with :: because inside namespace
// permission a plain `testing` would find permission::testing before GoogleTest's namespace.
#define TABLE_DATA_ON_SQLITE_AND_POSTGRES(suite)                                                          \
  INSTANTIATE_TEST_SUITE_P(Engines, suite,                                                               \
                           ::testing::Values(::db::testing::EngineKind::kSQLite,                         \
                                             ::db::testing::EngineKind::kPostgres),                      \
                           ::db::testing::EngineName)

}  // namespace permission::testing

// The model logic's list and read on each engine for the tests: real users, roles and role
// links, the real administrator check and permission logic, and the warning service as a
// loopback gRPC fake behind the real platform client. The login contexts are held as the
// login stores them (one per user); the dependency document is set by the test.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/logic_impl.h"
#include "core/model/store/store_test_support.h"
#include "core/role/logic.h"
#include "core/setting/reads.h"
#include "core/permission/logic.h"
#include "core/user/reads.h"
#include "lib/entity/kinds.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/loopback_services.h"

namespace model::testing {

// The users of table "user" by id, as the permission logic reads them before a context.
class StoredUsers : public user::store::Reads {
 public:
  explicit StoredUsers(std::shared_ptr<db::Client> db) : db_(std::move(db)) {}
  // A user that is not found gives a blank row, not an error. The root user has no row in these
  // tests and depends on this if it is looked up. The blank comes from a second NewRow, so nothing
  // the search may have written to the first one gets out.
  entity::Row Get(const ctx::Context& c, std::string_view project, std::string_view id) const override {
    const entity::Schema& users = entity::UserSchema();
    entity::Row row = users.NewRow();
    if (!db_->FindByID(c, project, users.TableName(), std::string(id), &row, &users.Table())) return users.NewRow();
    return row;
  }
  // This and the overrides below throw on purpose: if the list or read starts to use another user
  // query, the test fails with a clear message and not on made-up data.
  json::object GetV2(const ctx::Context&, std::string_view, std::string_view) const override { throw Unused(); }
  entity::Row GetByName(const ctx::Context&, std::string_view, std::string_view) const override { throw Unused(); }
  user::store::UserRows Query(const ctx::Context&, std::string_view, db::QueryOption) const override { throw Unused(); }
  user::store::UserDocs QueryV2(const ctx::Context&, std::string_view, db::QueryOption) const override {
    throw Unused();
  }
  std::vector<entity::Row> QueryRoleUser(const ctx::Context&, std::string_view,
                                         const std::vector<std::string>&) const override {
    throw Unused();
  }
  std::vector<entity::Row> QueryDeptUser(const ctx::Context&, std::string_view, std::string_view,
                                         const std::vector<std::string>&) const override {
    throw Unused();
  }
  std::vector<entity::Row> QueryUserDept(const ctx::Context&, std::string_view,
                                         const std::vector<std::string>&) const override {
    throw Unused();
  }
  std::vector<entity::Row> QueryRoleAndUserAll(const ctx::Context&, std::string_view) const override {
    throw Unused();
  }

 private:
  // Returns the exception for the caller to throw, so each override ends in a throw expression and
  // needs no return value.
  static std::logic_error Unused() { return std::logic_error("not read by the model list"); }
  std::shared_ptr<db::Client> db_;
};

// The login contexts as the login stores them; `fail` makes every read throw.
class HeldLogins : public permission::logic::LoginCache {
 public:
  // The failure flag is checked first, so it also hits users with a stored context. An unknown
  // user gets an empty object. Contexts are keyed by user id alone; the project is ignored.
  json::object GetLogin(const ctx::Context&, const std::string&, const std::string& user_id) const override {
    if (fail) throw std::runtime_error("login cache unreachable");
    auto it = contexts.find(user_id);
    return it == contexts.end() ? json::object() : it->second;
  }
  void SetLogin(const ctx::Context&, const std::string&, const std::string& user_id,
                const json::object& info) const override {
    contexts[user_id] = info;
  }
  // Mutable because the interface declares SetLogin const although it stores.
  mutable std::map<std::string, json::object> contexts;
  bool fail = false;
};

class HeldDependency : public setting::store::Dependency {
 public:
  // Copies the document on each call: a test can change doc between two requests and the next one
  // sees it, while a pointer already handed out keeps its old content.
  std::shared_ptr<const json::object> Get() const override { return std::make_shared<const json::object>(doc); }
  json::object doc;
};

class ModelLogicTest : public StoreTest {
 protected:
  // Given to both the permission logic and the model logic, which must agree on who root is. No
  // user row is saved under this id.
  static constexpr const char* kRoot = "root";
  // The full gRPC method path; replies are scripted and calls counted under this same text.
  static constexpr const char* kRules = "/warning.RuleService/Query";

  void SetUp() override {
    StoreTest::SetUp();
    // The base may leave no client, and everything below needs one.
    if (!client_) return;
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    // The fixture keeps its own pointer to the logins and the dependency document, so a test can
    // change them after the logic has been built around them.
    logins_ = std::make_shared<HeldLogins>();
    permission::logic::Deps td;
    td.db = client_;
    td.users = std::make_shared<StoredUsers>(client_);
    td.settings = setting::store::NewSettingRows(client_);
    td.login_cache = logins_;
    td.root_user = kRoot;
    dependency_ = std::make_shared<HeldDependency>();
    ops_ = std::make_shared<platform::ops::Operations>(loopback_.services());
    logic::Deps deps;
    deps.store = store_;
    deps.db = client_;
    deps.roles = role::logic::NewRole(client_);
    deps.permissions = permission::logic::NewTableData(std::move(td));
    deps.platform = ops_;
    deps.dependency = dependency_;
    logic_ = std::make_unique<logic::TableSchema>(logic::Settings{kRoot}, std::move(deps));
  }

  void Save(const entity::Schema& kind, std::vector<entity::Row> rows) {
    std::vector<db::Record> records;
    // A record points at the kind's table definition and does not own it, so the schema must
    // outlive the save.
    for (auto& r : rows) records.push_back({std::move(r), &kind.Table()});
    client_->Save(c_, project_, kind.TableName(), &records);
  }

  // A user row with its role links and the login context the login would hold for it.
  void AddUser(const std::string& id, const std::vector<std::string>& roles, bool super,
               const std::vector<std::string>& granted_models) {
    entity::Row user = entity::UserSchema().NewRow();
    user.Set("id", id);
    // The name equals the id, so tests can expect the id wherever a user's name is answered.
    user.Set("name", id);
    user.Set("isSuper", super);
    Save(entity::UserSchema(), {user});
    std::vector<entity::Row> links;
    for (const auto& r : roles) {
      entity::Row link = entity::UserRole().NewRow();
      link.Set("userId", id);
      link.Set("roleId", r);
      links.push_back(std::move(link));
    }
    // A user without roles, such as one with only the super flag, has no link rows to save.
    if (!links.empty()) Save(entity::UserRole(), std::move(links));
    json::array granted;
    for (const auto& m : granted_models) granted.emplace_back(m);
    // The context is stored even when nothing is granted, and granted ids are not compared with
    // the saved models, so a test can grant one that does not exist.
    logins_->contexts[id] = json::object{{"id", id}, {"tableFilterPermission", std::move(granted)}};
  }
  void AddRole(const std::string& id, const std::string& name) {
    entity::Row role = entity::RoleSchema().NewRow();
    role.Set("id", id);
    role.Set("name", name);
    Save(entity::RoleSchema(), {role});
  }

  // A second service is listed first, so the check has to search the list and not just look at its
  // first entry.
  void DeployWarning() { dependency_->doc = Doc(R"({"server":[{"name":"flow"},{"name":"warning"}]})"); }
  // The answer stays scripted for later calls until the next Script for this path replaces it.
  void AnswerRules(const std::string& rules) {
    grpc_.Script(kRules, platform::fakes::Reply::Of(platform::fakes::Response::Ok(rules, 0)));
  }

  platform::fakes::FakeGrpcServer grpc_;
  // Built from the address of grpc_, which must therefore be declared before it. No server of this
  // fixture belongs to the second address.
  platform::fakes::LoopbackServices loopback_{grpc_.address(), "127.0.0.1:1"};
  std::shared_ptr<platform::ops::Operations> ops_;
  std::shared_ptr<HeldLogins> logins_;
  std::shared_ptr<HeldDependency> dependency_;
  // Declared last so that it is destroyed first, while the fake server and the services its calls
  // go through still exist.
  std::unique_ptr<logic::TableSchema> logic_;
};

}  // namespace model::testing

// The user and application routes over loopback HTTP on a real project, with Redis, for
// the route tests: a registered administrator, tokens of other users, settings changes.
#pragma once

#include <memory>
#include <string>

#include "core/oplog/face/writer.h"
#include "lib/db/factory.h"
#include "core/oplog/logic.h"
#include "core/setting/reads.h"
#include "core/user/module.h"
#include "core/user/store.h"
#include "core/user/store/store_test_support.h"
#include "lib/auth/factory.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/test_server.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace user::testing {

class Routes : public http::IRouter {
 public:
  Routes(std::shared_ptr<handler::User> users, std::shared_ptr<handler::User> apps,
         bool check)
      : module_(std::move(users), std::move(apps), check) {}
  std::string Prefixes() const override { return "/core"; }
  void Register(http::Engine& e) override {
    http::RouterGroup core = e.Group("/core");
    module_.AddRoutes(core);
  }

 private:
  Module module_;
};

class UserRoutesTest : public testing::UserStoreTest {
 protected:
  void SetUp() override {
    UserStoreTest::SetUp();
    if (!client_) return;
    std::string addr;
    REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    settings::JWTAuth jwt;
    jwt.signing_key = "user-routes-key";
    jwt.redis_prefix = redisdb::testing::TestKey("blacklist:");
    auth_ = auth::NewAuth(redis_, jwt);
    logic::Deps d = LogicDeps();
    Extend(d);
    users_ = std::make_shared<logic::User>(LogicSettings(), d);
    auto& users = users_;
    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = "debug";
    server_ = std::make_unique<http_test::EngineServer>(http::BuildEngine(
        hs,
        http::Http{std::make_shared<Routes>(std::make_shared<handler::User>(users, auth_, false, login_),
                                            std::make_shared<handler::User>(users, auth_, true), login_ != nullptr),
                   {}},
        nullptr));
  }
  // Adds what a test needs to the logic's neighbours (a broker) or binds the login check.
  virtual void Extend(logic::Deps& /*deps*/) {}

  // The user logic's settings and neighbours as the routes get them.
  static logic::Settings LogicSettings() {
    logic::Settings s;
    s.root_user = "admin";
    s.password_cost = {.memory_kib = 64, .iterations = 1, .parallelism = 1};
    // These routes' tests register their own project again and again; who may register
    // and how often is the service's registration table's (core/app).
    s.registration.open = true;
    s.registration.per_hour = 0;
    return s;
  }
  logic::Deps LogicDeps() const {
    logic::Deps d;
    d.store = store_;
    d.tokens = auth_;
    d.redis = redis_;
    d.log = oplog::logic::NewWriter(client_, oplog::logic::NewLog(client_), nullptr);
    d.project_settings = setting::store::NewSettingRows(client_);
    return d;
  }

  void TearDown() override {
    server_.reset();
    if (redis_) redis_->Del({project_ + "/login", project_ + ":loginValidFrom"});
    UserStoreTest::TearDown();
  }

  http_test::Reply Call(const std::string& method, const std::string& path, std::string body = {},
                        std::string token = {}) {
    http_test::Options o;
    o.headers = {"x-request-project: " + project_, "Content-Type: application/json"};
    if (!token.empty()) o.headers.push_back("Authorization: " + token);
    o.body = std::move(body);
    return http_test::Fetch(method, server_->Url(path), o);
  }

  // Registers the administrator "admin"; answers its token.
  std::string RegisterAdmin() {
    auto r = Call("POST", "/core/register/admin", R"({"password":"s3cret"})");
    EXPECT_EQ(r.status, 200) << r.body;
    return std::string(Doc(r.body).at("token").as_string());
  }
  std::string TokenOf(const std::string& user_id) {
    return auth_->GenerateToken({"project"}, project_, user_id).AuthorizationValue();
  }
  // Replaces the settings' userExpand object.
  void SetUserExpand(std::string_view expand) {
    auto rows = setting::store::NewSettingRows(client_)->Query(c_, project_);
    ASSERT_FALSE(rows.empty());
    db::Record set;
    set.row.Set("userExpand", std::string(expand));
    client_->UpdateByID(c_, project_, "setting", std::string(rows[0].at("id").as_string()), set);
  }

  std::shared_ptr<logic::User> users_;
  // Set by Extend, before SetUp builds the routes, to have POST "/core/user/check".
  std::shared_ptr<const frame::ports::LoginVerifier> login_;
  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<auth::JWTAuth> auth_;
  std::unique_ptr<http_test::EngineServer> server_;
};

}  // namespace user::testing

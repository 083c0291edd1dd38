// The system-variable routes over loopback HTTP and SystemVariableService through the
// service's gRPC server with a real client: who may write, and what a write as whom logs.
#include <gtest/gtest.h>

#include "lib/db/factory.h"
#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "core/oplog/logic.h"
#include "core/role/logic.h"
#include "core/router/grpc_router.h"
#include "core/system_variable/module.h"
#include "core/system_variable/provider.h"
#include "lib/auth/factory.h"
#include "lib/auth/token_authority.h"
#include "lib/auth/token_check.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/grpc/app.h"
#include "lib/grpc/test_support.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/test_server.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace system_variable {
namespace {

json::value Doc(std::string_view text) { return json::Parse(text); }

class VariableRouter : public http::IRouter {
 public:
  explicit VariableRouter(std::shared_ptr<const handler::SystemVariable> h) : handler_(std::move(h)) {}
  std::string Prefixes() const override { return "/core"; }
  void Register(http::Engine& e) override {
    http::RouterGroup core = e.Group("/core");
    app::AddRouteTable(core, handler_, Routes());
  }

 private:
  std::shared_ptr<const handler::SystemVariable> handler_;
};

class VariableRoutesTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    std::string addr;
    REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    settings::JWTAuth jwt;
    jwt.signing_key = "variable-routes-key";
    jwt.redis_prefix = redisdb::testing::TestKey("blacklist:");
    auth_ = auth::NewAuth(redis_, jwt);
    const auto& users = entity::UserSchema();
    client_->CreateTable(c_, project_, users.TableName(), users.Table());
    std::vector<db::Record> rows;
    for (const char* doc : {R"({"id":"adm","name":"adm","isSuper":true})", R"({"id":"u1","name":"u1"})",
                            R"({"id":"app1","name":"app1","type":"app"})"}) {
      rows.push_back({users.ToEntity(Doc(doc).as_object()), &users.Table()});
    }
    client_->Save(c_, project_, users.TableName(), &rows);

    logic::Deps d;
    d.store = store::NewSystemVariable(client_);
    d.log = oplog::logic::NewWriter(client_, oplog::logic::NewLog(client_), nullptr);
    auto variables = std::make_shared<logic::Variables>(std::move(d));
    auto is_app = [this](const ctx::Context&, const std::string&, const std::string& user_id) {
      return user_id == "app1";
    };
    auto may_write = [this](const ctx::Context& c, const std::string& project, const std::string& user_id) {
      return user_id == "root" || role::logic::AdminRoleCheck(c, *client_, project, user_id);
    };
    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = "debug";
    server_ = std::make_unique<http_test::EngineServer>(http::BuildEngine(
        hs,
        http::Http{std::make_shared<VariableRouter>(
                       std::make_shared<handler::SystemVariable>(variables, auth_, may_write)),
                   {}},
        nullptr));
    grpc_router_ = std::make_shared<router::GrpcRouter>();
    grpc_router_->SetAccessCheck(std::make_shared<app::PassEveryCaller>());
    grpc_router_->Serve(
        core::Bind(std::make_shared<provider::SystemVariableProvider>(variables, auth_, "root", is_app)), Methods());
    http::Settings config;
    config.server.grpc.host = "127.0.0.1";
    config.locale_dir = std::string(getenv("CORE_SOURCE_DIR") ? getenv("CORE_SOURCE_DIR") : ".") + "/locales";
    grpc_ = rpc::InitGrpcServer(config, rpc::Grpc{grpc_router_, {}}, nullptr);
    grpc_->Start();
    channel_ = rpc_test::Dial(grpc_->address());
    stub_ = core::SystemVariableService::NewStub(channel_);
  }
  void TearDown() override {
    stub_.reset();
    channel_.reset();
    if (grpc_) grpc_->Stop();
    server_.reset();
    EngineTest::TearDown();
  }
  http_test::Reply Call(const std::string& method, const std::string& path, std::string body = {},
                        std::string token = {}, std::vector<std::string> headers = {}) {
    http_test::Options o;
    o.headers = {"x-request-project: " + project_, "Content-Type: application/json"};
    for (auto& h : headers) o.headers.push_back(h);
    if (!token.empty()) o.headers.push_back("Authorization: " + token);
    o.body = std::move(body);
    return http_test::Fetch(method, server_->Url(path), o);
  }
  std::string TokenOf(const std::string& user_id) {
    return auth_->GenerateToken({"project"}, project_, user_id).AuthorizationValue();
  }
  int64_t LogCount() { return client_->Count(c_, project_, "log", {}, &entity::LogSchema().Table()); }

  ctx::Context c_;
  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<auth::JWTAuth> auth_;
  std::unique_ptr<http_test::EngineServer> server_;
  std::shared_ptr<router::GrpcRouter> grpc_router_;
  std::unique_ptr<rpc::GrpcServer> grpc_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<core::SystemVariableService::Stub> stub_;
};

TEST_P(VariableRoutesTest, WritesTakeAnAdministrator) {
  const std::string body = R"({"id":"v1","name":"shift","uid":"shift","type":"string","value":"night"})";
  struct Case {
    const char* method;
    const char* path;
  } writes[] = {{"POST", "/core/systemVariable"},
                {"PATCH", "/core/systemVariable/v1"},
                {"PUT", "/core/systemVariable/v1"},
                {"DELETE", "/core/systemVariable/v1"}};
  for (const auto& w : writes) {
    for (const std::string& token : {std::string(), std::string("Bearer bad"), TokenOf("u1")}) {
      EXPECT_EQ(Call(w.method, w.path, body, token).status, 401) << w.method << " " << token;
    }
  }
  EXPECT_EQ(Doc(Call("GET", "/core/systemVariable").body), Doc("[]")) << "nothing written";

  // An administrator claiming to be the service still writes as a user: logged.
  auto made = Call("POST", "/core/systemVariable", body, TokenOf("adm"), {"Request-Type: service"});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(Doc(made.body), Doc(R"({"InsertedID":"v1"})"));
  EXPECT_EQ(LogCount(), 1);
  EXPECT_EQ(Call("PATCH", "/core/systemVariable/none", R"({"name":"x"})", TokenOf("adm")).status, 400);
  EXPECT_EQ(LogCount(), 1) << "an unknown id logs nothing";

  auto list = Call("GET", "/core/systemVariable");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.Header("count"), "0");
  EXPECT_EQ(Doc(Call("GET", "/core/systemVariable/v1").body).at("value"), "night");
  EXPECT_EQ(Doc(Call("GET", "/core/systemVariable/none").body), Doc("{}"));
}

TEST_P(VariableRoutesTest, ServiceWritesOverGrpc) {
  const auto as = [&](const std::string& user) {
    rpc_test::Metadata md{{"x-request-project", project_}};
    md.emplace("authorization", auth_->GenerateToken({"project"}, project_, user).GetAccessToken());
    return md;
  };
  api::CreateRequest create;
  create.set_data(R"({"id":"g1","name":"g","uid":"g","type":"number","value":2})");
  api::Response reply;
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::SystemVariableService::Stub::Create, create, reply, as("u1")).ok());
  EXPECT_FALSE(reply.status()) << "a user's token does not write as the root user";
  EXPECT_EQ(reply.code(), 401);
  for (const char* service : {"root", "app1"}) {
    create.set_data(std::string(R"({"id":")") + service + R"(","name":")" + service + R"(","uid":")" + service +
                    R"(","type":"number","value":2})");
    reply.Clear();
    ASSERT_TRUE(rpc_test::Call(*stub_, &core::SystemVariableService::Stub::Create, create, reply, as(service)).ok());
    EXPECT_TRUE(reply.status()) << service << ": " << reply.info();
    EXPECT_EQ(Doc(reply.result()).at("id"), service);
  }
  EXPECT_EQ(LogCount(), 0) << "the service's own writes log nothing";

  api::GetOrDeleteRequest gone;
  gone.set_id("none");
  reply.Clear();
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::SystemVariableService::Stub::Delete, gone, reply, as("root")).ok());
  EXPECT_FALSE(reply.status());
  EXPECT_EQ(reply.code(), 100030002);

  api::QueryRequest query;
  reply.Clear();
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::SystemVariableService::Stub::Query, query, reply, as("u1")).ok());
  EXPECT_TRUE(reply.status()) << reply.info();
  EXPECT_EQ(Doc(reply.result()).as_array().size(), 2u) << "any user of the project reads";
}

INSTANTIATE_TEST_SUITE_P(Engines, VariableRoutesTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace system_variable

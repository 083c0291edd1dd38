// Flows started by the service's own routes: the start order from the route table to the
// login, with the flow module among them, over SQLite, the Redis test server and the flow
// service and flow engine as the loopback fake gRPC server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "core/app/config.h"
#include "core/app/modules.h"
#include "core/flow/logic.h"
#include "core/router/grpc_router.h"
#include "core/router/router.h"
#include "core/router/test_support.h"
#include "engine/engine.pb.h"
#include "lib/auth/token_authority.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/test_server.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"
#include "platform/client/client.h"
#include "platform/client/test_doubles.h"
#include "platform/testing/fake_grpc_server.h"
#include "lib/testing/refusals.h"

namespace app {
namespace {

using platform::fakes::Reply;
using platform::fakes::Response;

using ::testing_support::Doc;

// One fake gRPC server stands in for the platform services, so each flow start the service asks
// for ends up there as a recorded Run call. A test sets the published flows with Flows(), triggers
// them with an HTTP Call(), then reads the recorded starts through WaitForStarts().
class ServedFlows : public ::testing::Test {
 protected:
  static constexpr const char* kRun = "/engine.EngineService/Run";

  void SetUp() override {
    std::string redis;
    // When the server is missing, SetUp ends here with graph_ and dir_ unset, which is why
    // TearDown tests both before using them.
    REQUIRE_SERVER(redis, "CORE_TEST_REDIS");
    dir_ = testing_support::MakeTempDir("core-flows-");
    auto settings = std::make_shared<config::Config>();
    settings->app.root.user_name = "root";
    settings->app.redis.addrs = {redis};
    settings->app.jwt_auth.signing_key = "served-flows-key";
    settings->app.gorm.db_type = "sqlite3";
    settings->app.gorm.sqlite3.path = dir_ + "/core.db";
    graph_ = std::make_unique<frame::Graph>(settings);

    // Each service name resolves to the same fake, so one object scripts and records the calls to
    // them.
    for (const char* name : platform::client::Client::kServiceNames) {
      registry_.Set(name, {platform::client::testing::InstanceOf(fake_)});
    }
    // Unix seconds one day ahead (86400 s), so the service token does not run out during a test.
    const int64_t later = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count() + 86400;
    for (const char* m : {"/vsk.UserService/GetToken", "/core.AppService/GetToken"}) {
      fake_.Script(m, platform::client::testing::TokenReply("service-token", later));
    }
    fake_.Script(kRun, Reply::Of(platform::fakes::RunResponse{"job-1"}));
    // The request is searched as serialized bytes, which works because protobuf keeps strings as
    // plain UTF-8. A request containing 用户登录 gets the flows set under that key with their count; a
    // type no test has set gets an empty list and 0. If several keys match, the last in map order
    // wins.
    fake_.Script("/flow.FlowService/Query", [this](const platform::fakes::ReceivedCall& call) {
      std::lock_guard lock(mu_);
      json::array list;
      for (const auto& [type, flows] : flows_) {
        if (call.Request().find(type) != std::string::npos) list = flows;
      }
      return Reply::Of(Response::Ok(json::Marshal(list), int64_t(list.size())));
    });
    platform::client::Config api;
    api.type = "project";
    api.ak = "ak";
    api.sk = "sk";
    // Must come before BuildModules, whose steps take their clients from the graph; this one
    // points at the fake.
    graph_->Offer(std::make_shared<platform::client::Client>(api, registry_));

    // A std::set sorts its names, so the build order comes from the start order and not from the
    // listing here. A module that needs a further entry needs its name added too.
    static const std::set<std::string> kUsed = {"路由", "Redis客户端", "令牌签发", "数据库客户端", "设置", "操作日志写入", "画面存储", "系统变量存储", "脚本引擎",
                                                "模型存储", "数据权限存储", "角色存储", "部门存储", "部门记录读取", "用户存储", "角色", "部门", "用户", "缓存", "流程触发", "数据权限",
                                                "模型", "数据采集", "登录限制存储", "登录"};
    modules_ = frame::BuildModules(StartOrderOf(kUsed), *graph_, cleanup_);
    // The flows are the subject here; the caller kinds are access_test.cc's.
    graph_->router->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
    graph_->router->SetRequestCheck(router::PassEveryRequest);
    graph_->grpc_router->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
    RegisterRoutes(modules_, *graph_->router);
    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = "debug";
    // The empty list stands where Init passes the token middleware, so requests reach the router
    // without it.
    http_ = std::make_unique<http_test::EngineServer>(http::BuildEngine(hs, http::Http{graph_->router, {}}, nullptr));

    auto& db = *graph_->db;
    db.CreateDB(project_);
    // The tables have to exist before the rows below are saved. The department tables stay empty,
    // so alice has a role but no department.
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(),
                                       &entity::UserDept(), &entity::DeptSchema(), &entity::LogSchema()}) {
      db.UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    std::vector<db::Record> rows{{entity::UserSchemaNoStruct().ToEntity(
                                      Doc(R"({"id":"u1","name":"alice","password":"pw"})")),
                                  &entity::UserSchemaNoStruct().Table()}};
    db.Save(c_, project_, "user", &rows);
    // Ties u1 to r1; the login flow's variables show this link as the r1 entry of #$role and as
    // the role name.
    entity::Row link = entity::UserRole().NewRow();
    link.Set("userId", std::string("u1"));
    link.Set("roleId", std::string("r1"));
    std::vector<db::Record> links{{link, &entity::UserRole().Table()}};
    db.Save(c_, project_, "user_role", &links);
    std::vector<db::Record> roles{{entity::RoleSchema().ToEntity(Doc(R"({"id":"r1","name":"操作员"})")),
                                   &entity::RoleSchema().Table()}};
    db.Save(c_, project_, "role", &roles);
  }

  // The order matters: the Redis keys go while the client is still open, the HTTP server stops
  // before the modules behind its routes are released, and the directory is removed last, after
  // the clean-ups have run.
  void TearDown() override {
    if (graph_ && graph_->redis) redisdb::testing::DeleteKeys(*graph_->redis, project_ + ":*");
    http_.reset();
    modules_.clear();
    cleanup_.Run();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Replaces the whole list of that type, so a test passes all its flows at once, and before the
  // request that should trigger them.
  void Flows(const std::string& type, json::array flows) {
    std::lock_guard lock(mu_);
    flows_[type] = std::move(flows);
  }
  // The id doubles as the name. The settings text is parsed into an object, which a start later
  // carries as _config in its element.
  static json::object Published(const std::string& id, std::string_view settings) {
    return json::object{{"id", id},
                        {"name", id},
                        {"status", "published"},
                        {"settings", json::Parse(settings)},
                        {"publishFlow", json::array{json::object{{"id", "n1"}}}}};
  }

  http_test::Reply Call(const std::string& method, const std::string& path, std::string body,
                        const std::string& token = {}) {
    http_test::Options o;
    o.headers = {"x-request-project: " + project_, "Content-Type: application/json"};
    if (!token.empty()) o.headers.push_back("Authorization: Bearer " + token);
    o.body = std::move(body);
    // Tests o.body because body has been moved from. An empty string, as in the DELETE call, means
    // a request without a body.
    o.has_body = !o.body.empty();
    return http_test::Fetch(method, http_->Url(path), o);
  }
  // Signed by the graph's own token authority for the root user named in SetUp's settings, so no
  // login call is needed first.
  std::string RootToken() {
    return graph_->token_authority->GenerateToken({"project"}, project_, "root").GetAccessToken();
  }

  // Waits, generously, for the n-th start and answers the starts' requests.
  std::vector<engine::RunRequest> WaitForStarts(size_t n) {
    // On timeout the loop just ends and the shorter list is returned, so callers must assert the
    // size before indexing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fake_.CallCount(kRun) < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<engine::RunRequest> out;
    // Returns every start recorded so far, not only the new ones: after WaitForStarts(3) the
    // latest is at index 2.
    for (const auto& call : fake_.Calls(kRun)) {
      engine::RunRequest r;
      EXPECT_TRUE(r.ParseFromString(call.Request()));
      out.push_back(r);
    }
    return out;
  }

  ctx::Context c_ = ctx::Background();
  // The process id keeps concurrent runs apart on a shared Redis and gives TearDown a prefix to
  // delete by.
  std::string project_ = "servedflows" + std::to_string(getpid());
  std::string dir_;
  platform::fakes::FakeGrpcServer fake_;
  platform::client::testing::MemoryRegistry registry_;
  std::unique_ptr<frame::Graph> graph_;
  CleanupChain cleanup_;
  std::vector<std::shared_ptr<frame::Module>> modules_;
  std::unique_ptr<http_test::EngineServer> http_;
  std::mutex mu_;
  // Flow type to published flows; shared by the tests and the Query handler, so it is touched only
  // under mu_.
  std::map<std::string, json::array> flows_;
};

TEST_F(ServedFlows, ALoginStartsTheProjectsLoginFlows) {
  // Without the trigger object no flow could start, and the test would sit out the 30 s wait
  // before failing.
  ASSERT_TRUE(graph_->Find<flow::logic::Triggers>());
  // F1 is open to all, while F2 names only u2. Alice is u1, so her login is expected to start F1
  // alone.
  Flows("用户登录", json::array{Published("F1", R"({"sendTo":"all"})"),
                                Published("F2", R"({"users":[{"id":"u2"}]})")});
  auto login = Call("POST", "/core/auth/login", R"({"username":"alice","password":"pw"})");
  ASSERT_EQ(login.status, 200) << login.body;
  const auto starts = WaitForStarts(1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].projectid(), project_);
  EXPECT_EQ(json::Parse(starts[0].element()), json::Parse(R"({"id":"F1","type":"login","_config":{"sendTo":"all"}})"));
  // The variables are keyed by flow id, hence the lookup of F1 before any value is read.
  const json::object variables = json::Parse(starts[0].variables()).as_object();
  const json::object& data = variables.at("F1").as_object();
  // Compared as a whole document, so the check also fails if the password saved with the user
  // shows up here.
  EXPECT_EQ(data.at("#$user"), json::Parse(R"({"id":"u1","_tableName":"user","name":"alice"})"));
  EXPECT_EQ(data.at("flowTriggerUser"), json::value("u1"));
  EXPECT_EQ(data.at("__triggerType__"), json::value("user"));
  EXPECT_EQ(data.at("#$role"), json::Parse(R"({"r1":{"id":"r1","_tableName":"role"}})"));
  // The role names come from the role logic through the data acquisition.
  EXPECT_EQ(data.at("roleName"), json::value("操作员"));
  EXPECT_EQ(data.at("type"), json::value("登录成功"));  // the login log entry
}

TEST_F(ServedFlows, ModelChangesStartTheTableFlowsThatWatchTheModel) {
  // The watched model is given in three shapes: a list of objects, a bare id and a single object.
  // Creating m1 matches no flow, PATCH and PUT each start F1, and DELETE starts F2, which makes
  // three starts in all.
  Flows("表事件", json::array{Published("F1", R"({"eventType":"修改数据表","table":[{"id":"m1"}]})"),
                              Published("F2", R"({"eventType":"删除数据表","table":"m1"})"),
                              Published("F3", R"({"eventType":"修改数据表","table":{"id":"m2"}})")});
  const std::string token = RootToken();
  ASSERT_EQ(Call("POST", "/core/t/schema", R"({"id":"m1","title":"M1"})", token).status, 200);
  auto patched = Call("PATCH", "/core/t/schema/m1", R"({"title":"M1 changed"})", token);
  ASSERT_EQ(patched.status, 200) << patched.body;
  auto first = WaitForStarts(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(json::Parse(first[0].element()).at("id"), json::value("F1"));
  json::object data = json::Parse(first[0].variables()).at("F1").as_object();
  // The changed title shows that this start came from the PATCH; one caused by the creation would
  // carry M1.
  EXPECT_EQ(data.at("#$table"), json::Parse(R"({"id":"m1","_tableName":"table","title":"M1 changed"})"));
  EXPECT_FALSE(data.contains("data") || data.contains("oldData"));

  ASSERT_EQ(Call("PUT", "/core/t/schema/m1", R"({"title":"M1 again"})", token).status, 200);
  // Waiting for the second start before sending the DELETE fixes the recorded order, so that index
  // 2 below is the deletion's.
  ASSERT_EQ(WaitForStarts(2).size(), 2u);
  ASSERT_EQ(Call("DELETE", "/core/t/schema/m1", "", token).status, 200);
  const auto all = WaitForStarts(3);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(json::Parse(all[2].element()).at("id"), json::value("F2"));
  // WaitForStarts returns as soon as three have arrived, so this pause gives an unwanted fourth
  // start time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(fake_.CallCount(kRun), 3u);  // F3 watches another model
}

}  // namespace
}  // namespace app

// The system-variable routes over loopback HTTP and SystemVariableService through the
// service's gRPC server with a real client: who may write, what a write as whom logs, and
// the workbooks for download read back with python3-openpyxl.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/oplog/face/writer.h"
#include "api/api.pb.h"
#include "core/core.grpc.pb.h"
#include "core/oplog/logic.h"
#include "core/role/reads.h"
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
#include "lib/http/query_escape.h"
#include "lib/http/test_server.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/command_output.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"

namespace system_variable {
namespace {

// Mounts the module's route table under "/core", so the tests reach the handler without the
// module's start-up wiring.
class VariableRouter : public http::IRouter {
 public:
  explicit VariableRouter(std::shared_ptr<const handler::SystemVariable> h) : handler_(std::move(h)) {}
  std::string Prefixes() const override { return "/core"; }
  void Register(http::Engine& e) override {
    http::RouterGroup core = e.Group("/core");
    frame::AddRouteTable(core, handler_, Routes());
  }

 private:
  std::shared_ptr<const handler::SystemVariable> handler_;
};

// Serves one Variables object two ways, over loopback HTTP and over a gRPC server, with the same
// token authority and write check. A write made through one side can thus be read back through the
// other, and LogCount sees the log entries of both. Each test gets its users, servers and staging
// folder from SetUp.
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
    // An administrator, a plain user and an application user. "root" gets no row, as the write
    // check below knows it by its id.
    for (const char* doc : {R"({"id":"adm","name":"adm","isSuper":true})", R"({"id":"u1","name":"u1"})",
                            R"({"id":"app1","name":"app1","type":"app"})"}) {
      rows.push_back({users.ToEntity(json::Parse(doc).as_object()), &users.Table()});
    }
    client_->Save(c_, project_, users.TableName(), &rows);

    logic::Deps d;
    d.store = store::NewSystemVariable(client_);
    d.log = oplog::logic::NewWriter(client_, oplog::logic::NewLog(client_), nullptr);
    auto variables = std::make_shared<logic::Variables>(std::move(d));
    // Decides by the id instead of reading the user's type, and goes to the gRPC provider alone;
    // the HTTP handler is given just may_write.
    auto is_app = [this](const ctx::Context&, const std::string&, const std::string& user_id) {
      return user_id == "app1";
    };
    auto may_write = [this](const ctx::Context& c, const std::string& project, const std::string& user_id) {
      return user_id == "root" || role::store::AdminRoleCheck(c, *client_, project, user_id);
    };
    auto workbooks = std::make_shared<logic::WorkbookDeps>();
    workbooks->variables = variables;
    workbooks->store = store::NewSystemVariable(client_);
    // The project's name in the path keeps the folder to this test, so StagedLeft does not count
    // the files of others.
    folder_ = (std::filesystem::temp_directory_path() / ("variable-routes-" + project_)).string();
    workbooks->folder = folder_;
    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = "debug";
    server_ = std::make_unique<http_test::EngineServer>(http::BuildEngine(
        hs,
        http::Http{std::make_shared<VariableRouter>(
                       std::make_shared<handler::SystemVariable>(variables, auth_, may_write, workbooks)),
                   {}},
        nullptr));
    grpc_router_ = std::make_shared<router::GrpcRouter>();
    // The router lets each call through, so the refusals the gRPC test sees come from the
    // provider.
    grpc_router_->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
    grpc_router_->Serve(
        core::Bind(std::make_shared<provider::SystemVariableProvider>(variables, auth_, "root", is_app, may_write)),
        Methods());
    http::Settings config;
    config.server.grpc.host = "127.0.0.1";
    config.locale_dir = std::string(getenv("CORE_SOURCE_DIR") ? getenv("CORE_SOURCE_DIR") : ".") + "/locales";
    grpc_ = rpc::InitGrpcServer(config, rpc::Grpc{grpc_router_, {}}, nullptr);
    grpc_->Start();
    // Only the host is configured above, so the address to dial is taken from the server, and
    // after its Start.
    channel_ = rpc_test::Dial(grpc_->address());
    stub_ = core::SystemVariableService::NewStub(channel_);
  }
  // The client side goes first: the stub and channel are released, then the gRPC server stops. The
  // HTTP server goes before the staging folder is removed, so no request can still be writing
  // there. The checks cover a SetUp that returned early.
  void TearDown() override {
    stub_.reset();
    channel_.reset();
    if (grpc_) grpc_->Stop();
    server_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    EngineTest::TearDown();
  }
  // The token is the whole header value, scheme included, as in "Bearer bad"; an empty one sends
  // no Authorization header at all, which is how the tests call without a login.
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

  // The rows of a downloaded workbook's "Sheet1" as python3-openpyxl reads them, one line
  // per row with its cells between "|"; and the attachment name.
  std::pair<std::string, std::string> Download(const std::string& path) {
    const http_test::Reply r = Call("GET", path);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body;
    // Beside the staging folder and not in it, so StagedLeft does not count this copy.
    const std::string file = folder_ + "-read.xlsx";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Python opens it.
    std::ofstream(file, std::ios::binary) << r.body;
    // The shell gets the script between double quotes, so the Python strings inside it use single
    // ones. An empty cell is printed as an empty text, which keeps the columns of a row in place.
    const std::string script =
        "import openpyxl,sys\n"
        "ws=openpyxl.load_workbook(sys.argv[1])['Sheet1']\n"
        "for row in ws.iter_rows(values_only=True): print('|'.join(str(c) if c is not None else '' for c in row))\n";
    std::string rows = testing_support::CommandOutput("/usr/bin/python3 -c \"" + script + "\" '" + file + "'");
    std::filesystem::remove(file);
    const std::string disposition = r.Header("content-disposition");
    const std::string prefix = "attachment; filename=";
    EXPECT_EQ(disposition.rfind(prefix, 0), 0u) << disposition;
    // A failed EXPECT does not end the function, and substr throws when it starts past the end;
    // the min turns a header that is too short into an empty name.
    return {rows, disposition.substr(std::min(prefix.size(), disposition.size()))};
  }
  // A folder that does not exist counts as nothing left; the error code keeps is_directory from
  // throwing.
  size_t StagedLeft() {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder_, ec)) return 0;
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder_), {}));
  }

  ctx::Context c_;
  std::string folder_;
  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<auth::JWTAuth> auth_;
  std::unique_ptr<http_test::EngineServer> server_;
  std::shared_ptr<router::GrpcRouter> grpc_router_;
  std::unique_ptr<rpc::GrpcServer> grpc_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<core::SystemVariableService::Stub> stub_;
};

// Each of the four writes is tried with no token, a bad one and that of a plain user: twelve
// refusals, after which the list must be empty. Then the administrator creates v1.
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
  EXPECT_EQ(json::Parse(Call("GET", "/core/systemVariable").body), json::Parse("[]")) << "nothing written";

  // An administrator claiming to be the service still writes as a user: logged.
  auto made = Call("POST", "/core/systemVariable", body, TokenOf("adm"), {"Request-Type: service"});
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(json::Parse(made.body), json::Parse(R"({"InsertedID":"v1"})"));
  EXPECT_EQ(LogCount(), 1);
  EXPECT_EQ(Call("PATCH", "/core/systemVariable/none", R"({"name":"x"})", TokenOf("adm")).status, 400);
  EXPECT_EQ(LogCount(), 1) << "an unknown id logs nothing";

  auto list = Call("GET", "/core/systemVariable");
  EXPECT_EQ(list.status, 200);
  // v1 is stored by now, yet the header reads "0": for a plain request it is not the length of the
  // list.
  EXPECT_EQ(list.Header("count"), "0");
  EXPECT_EQ(json::Parse(Call("GET", "/core/systemVariable/v1").body).at("value"), "night");
  EXPECT_EQ(json::Parse(Call("GET", "/core/systemVariable/none").body), json::Parse("{}"));
}

// Each gRPC write as each caller: the service's own identities write as the root user and
// log nothing, an administrator writes as himself and is logged, a user is refused.
TEST_P(VariableRoutesTest, WritesOverGrpcByCaller) {
  // The access token goes without a scheme, unlike the HTTP header, and under a lower-case key, as
  // gRPC takes no upper-case letters in metadata keys.
  const auto as = [&](const std::string& user) {
    rpc_test::Metadata md{{"x-request-project", project_}};
    md.emplace("authorization", auth_->GenerateToken({"project"}, project_, user).GetAccessToken());
    return md;
  };
  // What each caller may do and whether it leaves a trace: "root" and "app1" write without a log
  // entry, while "u1" holds a valid token and is still refused.
  const struct {
    const char* user;
    bool writes;
    bool logged;
  } callers[] = {{"adm", true, true}, {"root", true, false}, {"app1", true, false}, {"u1", false, false}};
  for (const auto& who : callers) {
    SCOPED_TRACE(who.user);
    // The caller's name is in the id, so no caller meets a variable of another.
    const std::string id = std::string("g-") + who.user;
    const int64_t logs_before = LogCount();
    api::Response reply;
    // A refusal is no gRPC error: the call itself is OK, and the reply carries status false and
    // code 401. The four calls share one reply, which is cleared after each check so that none
    // starts from the previous answer.
    const auto answered = [&](const grpc::Status& s) {
      EXPECT_TRUE(s.ok()) << s.error_message();
      EXPECT_EQ(reply.status(), who.writes) << reply.info();
      if (!who.writes) {
        EXPECT_EQ(reply.code(), 401);
      }
      reply.Clear();
    };
    api::CreateRequest create;
    create.set_data(R"({"id":")" + id + R"(","name":")" + id + R"(","uid":")" + id + R"(","type":"number","value":2})");
    answered(rpc_test::Call(*stub_, &core::SystemVariableService::Stub::Create, create, reply, as(who.user)));
    api::UpdateRequest update;
    update.set_id(id);
    update.set_data(R"({"value":3})");
    answered(rpc_test::Call(*stub_, &core::SystemVariableService::Stub::Update, update, reply, as(who.user)));
    update.set_data(R"({"name":")" + id + R"(","uid":")" + id + R"(","type":"number","value":4})");
    answered(rpc_test::Call(*stub_, &core::SystemVariableService::Stub::Replace, update, reply, as(who.user)));
    if (who.writes) {
      // The value went from 2 on Create to 3 on Update and 4 on Replace, so 4 shows that the last
      // write took hold.
      EXPECT_EQ(json::Parse(Call("GET", "/core/systemVariable/" + id).body).at("value"), 4);
    }
    api::GetOrDeleteRequest gone;
    gone.set_id(id);
    answered(rpc_test::Call(*stub_, &core::SystemVariableService::Stub::Delete, gone, reply, as(who.user)));
    EXPECT_EQ(json::Parse(Call("GET", "/core/systemVariable/" + id).body), json::Parse("{}"));
    // Four entries, one each for Create, Update, Replace and Delete.
    EXPECT_EQ(LogCount() - logs_before, who.logged ? 4 : 0);
    if (who.logged) {
      db::Holder h{{}, &entity::LogSchema().Table()};
      // The empty filter reads the project's whole log, earlier callers included. That works as
      // adm alone is logged; a second logged caller in the table would need a filter on the user.
      client_->FindFilter(c_, project_, "log", {}, &h);
      for (const auto& row : h.rows) EXPECT_EQ(row.Text("user"), who.user) << "written as himself";
    }
  }

  // Before any row is read: a write naming no project, and an unknown id.
  api::GetOrDeleteRequest none;
  none.set_id("none");
  api::Response reply;
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::SystemVariableService::Stub::Delete, none, reply, as("root")).ok());
  EXPECT_FALSE(reply.status());
  EXPECT_EQ(reply.code(), 100030002);
  // The token was made for the project, but that does not stand in for the metadata: the call is
  // refused for want of a project.
  rpc_test::Metadata no_project{{"authorization", auth_->GenerateToken({"project"}, project_, "adm").GetAccessToken()}};
  reply.Clear();
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::SystemVariableService::Stub::Delete, none, reply, no_project).ok());
  EXPECT_NE(reply.info().find("无项目信息"), std::string::npos) << reply.info();

  // The callers above deleted what they made, so this is the one variable that the query of u1
  // finds.
  api::CreateRequest create;
  create.set_data(R"({"id":"kept","name":"kept","uid":"kept","type":"number","value":2})");
  reply.Clear();
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::SystemVariableService::Stub::Create, create, reply, as("root")).ok());
  api::QueryRequest query;
  reply.Clear();
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::SystemVariableService::Stub::Query, query, reply, as("u1")).ok());
  EXPECT_TRUE(reply.status()) << reply.info();
  EXPECT_EQ(json::Parse(reply.result()).as_array().size(), 1u) << "any user of the project reads";
}

TEST_P(VariableRoutesTest, WorkbooksForDownload) {
  const std::string sample =
      "系统变量名称|系统变量编号|系统变量类型|系统变量值\n"
      "系统变量名称1|系统变量编号1|number|2\n"
      "系统变量名称2|系统变量编号2|number|2\n"
      "系统变量名称3|系统变量编号3|number|4\n";
  EXPECT_EQ(Download("/core/systemVariable/import/excel/template"),
            std::pair(sample, http::QueryEscape("系统变量批量导入模板.xlsx")));
  EXPECT_EQ(Download("/core/systemVariable/update/excel/template"),
            std::pair(sample, http::QueryEscape("系统变量批量修改模板.xlsx")));

  // Numbers in plain decimal form, texts as they are, other values as their JSON text.
  for (const char* doc : {R"({"id":"a","name":"甲","uid":"a","type":"number","value":1000000})",
                          R"({"id":"b","name":"乙","uid":"b","type":"number","value":0.1})",
                          R"({"id":"c","name":"丙","uid":"c","type":"string","value":"1e3 夜班"})",
                          R"({"id":"d","name":"丁","uid":"d","type":"boolean","value":true})",
                          R"({"id":"e","name":"戊","uid":"e","type":"array","value":[1,"x"]})"}) {
    ASSERT_EQ(Call("POST", "/core/systemVariable", doc, TokenOf("adm")).status, 200) << doc;
  }
  // Sorting by id fixes the order of the rows. The projection names just the value, yet the name
  // and uid columns are filled too.
  const std::string sorted = http::QueryEscape(R"({"sort":{"id":1},"project":{"value":1}})");
  const auto [rows, name] = Download("/core/systemVariable?format=xls&query=" + sorted);
  // The numbers show the plain form, 1000000 and not 1e+06, while the text "1e3 夜班" is left alone
  // though it starts like a number.
  EXPECT_EQ(rows,
            "系统变量名称|系统变量编号|系统变量值\n"
            "甲|a|1000000\n"
            "乙|b|0.1\n"
            "丙|c|1e3 夜班\n"
            "丁|d|true\n"
            "戊|e|[1,\"x\"]\n");
  EXPECT_EQ(name, http::QueryEscape("系统变量批量导出列表.xlsx"));
  // The limit leaves the first of the five variables, and the value column stays in the sheet with
  // an empty cell.
  const std::string without_values = http::QueryEscape(R"({"sort":{"id":1},"limit":1,"project":{"name":1}})");
  EXPECT_EQ(Download("/core/systemVariable?format=xls&query=" + without_values).first,
            "系统变量名称|系统变量编号|系统变量值\n甲|a|\n")
      << "values only when the projection names them";

  // Concurrent downloads each get their own file, and none is left behind.
  std::vector<std::thread> downloads;
  std::atomic<int> complete{0};
  for (int i = 0; i < 4; ++i) {
    downloads.emplace_back([&] {
      const http_test::Reply r = Call("GET", "/core/systemVariable?format=xls");
      if (r.status == 200 && r.body.substr(0, 2) == "PK") ++complete;
    });
  }
  // All replies must be in before the folder is counted, as a running export may still have its
  // staged file there.
  for (auto& t : downloads) t.join();
  EXPECT_EQ(complete.load(), 4);
  EXPECT_EQ(StagedLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, VariableRoutesTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace system_variable

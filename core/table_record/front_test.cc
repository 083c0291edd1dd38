// The per-asset record routes as the service builds them: the start order's own modules up
// to "表记录" over the test engine, real Redis and the test broker, on loopback HTTP. The
// rights of a plain user on assets of a model whose view and edit settings are "self".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/api.pb.h"
#include "core/app/config.h"
#include "core/app/modules.h"
#include "core/app/served_test_support.h"
#include "core/core.grpc.pb.h"
#include "core/frame/module/access.h"
#include "core/model/reads.h"
#include "core/router/router.h"
#include "core/router/test_support.h"
#include "core/table_record/logic_test_support.h"
#include "lib/auth/token_authority.h"
#include "lib/grpc/test_support.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/test_server.h"
#include "lib/mq/test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"
#include "lib/testing/pattern.h"
#include "lib/xlsx/testing/compose.h"

namespace table_record {
namespace {

using testing::Doc;

// Serves the record routes over HTTP for one model, "pump", with two assets: a1 created by u1 and
// a2 created by u2. As view and edit are limited to "self", each user has one asset of their own
// and one they may not touch, which the tests play against each other.
class TableRecordFrontTest : public testing::TableRecordTest {
 protected:
  static constexpr const char* kRoot = "root";

  void SetUp() override {
    TableRecordTest::SetUp();
    // The rest of the set-up works through the database client. When there is none it stops here,
    // and TearDown then meets a graph that was never built.
    if (!client_) return;
    std::string redis_addr, mqtt_addr;
    REQUIRE_SERVER(redis_addr, "CORE_TEST_REDIS");
    REQUIRE_SERVER(mqtt_addr, "CORE_TEST_MQTT");
    broker_.Start(mqtt_addr, project_);
    auto settings = std::make_shared<app::config::Config>();
    settings->app.root.user_name = kRoot;
    // 256 << 10 is 262144 bytes. The workbook test sends a file just above this, so the two
    // numbers belong together.
    settings->workbook.upload_bytes = 256u << 10;  // the "Workbook" settings block reaches the route
    graph_ = std::make_unique<frame::Graph>(settings);
    graph_->db = client_;
    graph_->redis = redisdb::NewClient(redisdb::testing::SingleNode(redis_addr));
    graph_->mq = broker_.publisher();
    auth::Options o;
    o.signing_key = "served-table-records-key";
    // The same object signs the tokens in Call and checks them in the service, so both sides share
    // one key.
    tokens_ = std::make_shared<auth::JWTAuth>(nullptr, o);
    graph_->token_authority = tokens_;
    static const std::set<std::string> kUsed = {"路由",   "设置",   "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储",
                                                "用户存储", "记录读取", "用户",         "角色",     "数据权限",
                                                "模型",   "数据查询", "数据写入",     "数据接口", "表记录"};
    // The graph already carries its database, Redis, publisher and token authority here, because
    // the modules are built from it. Set anything they take from the graph above this line.
    modules_ = frame::BuildModules(app::StartOrderOf(kUsed), *graph_, cleanup_);
    // The records' own rights are under test; the frame's kinds have their suite.
    graph_->router->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
    graph_->router->SetRequestCheck(router::PassEveryRequest);
    app::RegisterRoutes(modules_, *graph_->router);
    // Taken from the graph, so that the inherited fixture and the served modules work with one and
    // the same layouts object.
    layouts_ = graph_->Use<model::store::RecordLayouts>();
    // The tables behind users, roles and departments have to exist before the user rows below are
    // saved.
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(),
                                       &entity::UserDept(), &entity::DeptSchema()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = "debug";
    // The locale files are looked up in the source tree; without the variable, the working
    // directory has to be that tree.
    const char* source = std::getenv("CORE_SOURCE_DIR");
    hs.locale_dir = std::string(source ? source : ".") + "/locales";
    http_ = std::make_unique<http_test::EngineServer>(http::BuildEngine(hs, http::Http{graph_->router, {}}, nullptr));

    // The features "device" and "warning" are the ones the tests write to. The creators decide the
    // rights: with "self" on both view and edit, u1 reaches a1 only and u2 reaches a2 only.
    SaveModel(Doc(R"({"id":"pump","title":"泵","function":["device","warning"],"creator":{"id":"root"},
        "schema":{"properties":{"name":{"type":"string"}}},
        "permission":{"view":{"permissionLimit":["self"]},"edit":{"permissionLimit":["self"]}}})"),
              {Doc(R"({"id":"a1","name":"一号","creator":"u1"})"), Doc(R"({"id":"a2","name":"二号","creator":"u2"})")});
    for (const char* user : {"u1", "u2"}) {
      std::vector<db::Record> rows{
          {entity::UserSchema().ToEntity(json::object{{"id", user}, {"name", user}}), &entity::UserSchema().Table()}};
      client_->Save(c_, project_, "user", &rows);
    }
  }

  void TearDown() override {
    // The order matters: the HTTP server goes first so no request reaches modules being torn down,
    // then the modules, then their cleanup. The graph stays until its Redis client has removed the
    // project's key, and the broker stops only after the graph has let go of its publisher.
    http_.reset();
    modules_.clear();
    cleanup_.Run();
    // The graph is missing when SetUp ended early, so it is checked before use.
    if (graph_ && graph_->redis) graph_->redis->Del({project_ + ":loginInfo"});
    graph_.reset();
    broker_.Stop();
    TableRecordTest::TearDown();
  }

  // Sends one request as the given user, root by default. A new token is made for every call, and
  // the project stands both in it and in the header.
  http_test::Reply Call(const std::string& method, const std::string& path, const std::string& body,
                        const std::string& user = kRoot, const std::string& type = "application/json") {
    http_test::Options o;
    o.headers.push_back("x-request-project: " + project_);
    o.headers.push_back("Content-Type: " + type);
    o.headers.push_back("Authorization: Bearer " + tokens_->GenerateToken({"project"}, project_, user).GetAccessToken());
    o.body = body;
    return http_test::Fetch(method, http_->Url(path), o);
  }

  static json::value Body(const http_test::Reply& r) {
    try {
      return json::Parse(r.body);
    } catch (const std::exception&) {
      // An answer that is no JSON becomes null, so that CodeIn can treat it as an answer without a
      // code.
      return nullptr;
    }
  }
  // Gives 0 when the body is no object or has no "code", so a comparison with an expected code
  // fails as a normal mismatch instead of throwing.
  static int64_t CodeIn(const http_test::Reply& r) {
    json::value v = Body(r);
    return v.is_object() && v.as_object().contains("code") ? v.at("code").to_number<int64_t>() : 0;
  }

  mq::testing::ProjectSubscriber broker_;
  std::shared_ptr<auth::JWTAuth> tokens_;
  std::unique_ptr<frame::Graph> graph_;
  // Handed to BuildModules with the graph and run in TearDown once the modules are released.
  app::CleanupChain cleanup_;
  std::vector<std::shared_ptr<frame::Module>> modules_;
  std::unique_ptr<http_test::EngineServer> http_;
};

// Creates one record per asset as root, then runs a table of calls mostly as u1, and finally reads
// both records as root to see which writes took effect.
TEST_P(TableRecordFrontTest, RoutesServeWhatTheCallerMayViewOrEdit) {
  // The root user adds a record per asset; a body without "id" gets a new one.
  http_test::Reply made = Call("POST", "/core/t/record", R"({"tableInfo":"pump","tableData":"a1","warning":{"w":1}})");
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string a1(Body(made).at("InsertedID").as_string());
  // The body had no "id", so this is the one the handler made: 24 hexadecimal digits.
  EXPECT_TRUE(testing_support::FullMatch(a1, "[0-9a-f]{24}")) << a1;
  const std::string a2(
      Body(Call("POST", "/core/t/record", R"({"tableInfo":"pump","tableData":"a2","warning":{"w":2}})")).at("InsertedID").as_string());

  // The rows run in order against the same two records. The allowed PATCH sets a1's "w" to 11,
  // which is checked after the loop, and no row removes a1, since the later steps still need it.
  struct Case {
    const char* user;
    const char* method;
    std::string id;
    const char* body;
    long status;
    bool shows;  // a read answers the record, not {}
  } cases[] = {
      {"u1", "GET", a1, "", 200, true},                   // views own asset's record
      {"u1", "GET", a2, "", 200, false},                  // another's: the empty document
      {"u1", "PATCH", a1, R"({"warning":{"w":11}})", 200, false},
      {"u1", "PATCH", a2, R"({"warning":{"w":99}})", 401, false},
      {"u1", "PUT", a2, R"({"warning":{"w":99}})", 401, false},
      {"u1", "DELETE", a2, "", 401, false},
      {"u1", "POST", "", R"({"tableInfo":"pump","tableData":"a2","warning":{"w":99}})", 401, false},
      {"u1", "PATCH", a1, R"({"tableInfo":"pump","tableData":"a2"})", 400, false},  // the pair is a2's record
      {kRoot, "GET", a2, "", 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.method + " " + c.id);
    // A row without an id is the POST to the collection; the others address one record.
    http_test::Reply r = Call(c.method, c.id.empty() ? "/core/t/record" : "/core/t/record/" + c.id, c.body, c.user);
    EXPECT_EQ(r.status, c.status) << r.body;
    // A read without the right to view is no error: it answers 200 with an empty document. The
    // status therefore cannot tell the two cases apart, but the presence of "warning" can.
    if (std::string(c.method) == "GET") {
      EXPECT_EQ(Body(r).as_object().contains("warning"), c.shows) << r.body;
    }
  }
  // The refused writes wrote nothing.
  EXPECT_EQ(Body(Call("GET", "/core/t/record/" + a2, "")).at("warning"), json::Parse(R"({"w":2})"));
  // 11 comes from the single permitted PATCH. The row that tried to move a1's record to a2's pair
  // was answered with 400 and left this value alone.
  EXPECT_EQ(Body(Call("GET", "/core/t/record/" + a1, "")).at("warning"), json::Parse(R"({"w":11})"));
  // The creator may delete the record; reading it afterwards, even as root, gives the empty
  // document.
  EXPECT_EQ(Body(Call("DELETE", "/core/t/record/" + a1, "", "u1")), json::Parse(R"({"status":"OK"})"));
  EXPECT_EQ(Body(Call("GET", "/core/t/record/" + a1, "")), json::object());
}

// A record PATCH with "device.settings." keys hands its document to the queue; the
// consumer applies it to the asset's per-asset record, and only when the caller may edit
// the asset. The asset itself is not written.
TEST_P(TableRecordFrontTest, DeviceSettingsOfARecordPatchReachItsPerAssetRecord) {
  for (const char* asset : {"a1", "a2"}) {
    // Both records start from ip "a" and port 1, so every later difference comes from a PATCH.
    const std::string body = std::string(R"({"tableInfo":"pump","tableData":")") + asset +
                             R"(","device":{"settings":{"ip":"a","port":1}}})";
    ASSERT_EQ(Call("POST", "/core/t/record", body).status, 200);
  }
  // The refusal comes back in the answer itself. If "x" were queued all the same, it would show in
  // a2's ip at the end.
  EXPECT_EQ(Call("PATCH", "/core/t/pump/d/a2", R"({"device.settings.ip":"x"})", "u1").status, 401);
  // A plain field rides along with the settings key, to show further down that neither the asset
  // nor the record's name takes it over.
  http_test::Reply r = Call("PATCH", "/core/t/pump/d/a1", R"({"device.settings.ip":"b","name":"改名"})", "u1");
  ASSERT_EQ(r.status, 200) << r.body;
  // The last item queued after the refused one: once it is written, so is everything before.
  ASSERT_EQ(Call("PATCH", "/core/t/pump/d/a2", R"({"device.settings.port":2})", "u2").status, 200);
  // Reads the settings from the stored row, where "device" is kept as JSON text. Unless exactly
  // one row exists it gives null, which equals no expected value, so the wait below goes on.
  const auto settings_of = [&](const char* asset) {
    std::vector<json::object> rows = Stored({{"tableData", asset}});
    return rows.size() == 1 ? json::Parse(rows[0].at("device").as_string()).at("settings") : json::value();
  };
  // Only the port was patched: 2 is new, while ip "a" stays from the creation. A write that
  // replaced the settings as a whole would lose the ip.
  const json::value a2_after = json::Parse(R"({"ip":"a","port":2})");
  // The queue is consumed in the background, so the record is polled every 20 ms. After 30 seconds
  // the loop gives up and the expectation below reports what was found.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       settings_of("a2") != a2_after && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(settings_of("a2"), a2_after);
  // Needs no wait of its own, since a1's item was queued before the a2 item that has just been
  // seen. The port stays 1 because only the ip was patched.
  EXPECT_EQ(settings_of("a1"), json::Parse(R"({"ip":"b","port":1})"));
  EXPECT_EQ(Stored({{"tableData", "a1"}})[0].at("name"), json::value("一号")) << "the record's name is the asset's";
  // Reads the asset's own row from the model's table, not the per-asset record, to show that its
  // name is unchanged.
  db::QueryOption q;
  q.filter = {{"id", "a1"}};
  db::Holder h;
  client_->FindFilter(c_, project_, "pump", q, &h);
  ASSERT_EQ(h.rows.size(), 1u);
  EXPECT_EQ(h.rows[0].Text("name"), "一号") << "the asset is not written";
}

// Every upload carries a file name with parent folders in it. The handler stages the content under
// a name of its own, so this name must have no influence on where the file lands.
std::string Multipart(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& file) {
  return http_test::MultipartBody(fields, file, "../../etc/x.xlsx");
}

// The workbook route: the caller's rights per sheet, no staged file left, a broken
// workbook refused while the service keeps answering.
TEST_P(TableRecordFrontTest, WorkbookRouteWritesTheSheetsTheCallerMayEdit) {
  // Ties the titles in row 1 of a sheet to member names: "标识" fills "id" and "名称" fills "name".
  const std::string columns = R"([{"title":"标识","name":"id","type":"string"},{"title":"名称","name":"name","type":"string"}])";
  // One sheet per asset, named by the asset's id, each with the title row and one entry.
  const std::string book = xlsx::testing::TextWorkbook({{"a1", {{"标识", "名称"}, {"t1", "温度"}}},
                                                        {"a2", {{"标识", "名称"}, {"t2", "压力"}}}});
  const std::string type = http_test::kMultipartType;
  const std::string route = "/core/t/record/update/excel/prop/pump";
  // The folder is shared with the other workbook tests of this binary, which ctest may run
  // at the same time: a file of theirs is gone within moments, one this call left is not.
  const auto staged = [] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      // The error code keeps the checks from throwing when the folder does not exist or changes
      // between the two calls.
      std::error_code ec;
      const bool left =
          std::filesystem::is_directory("fileServer/excel", ec) && !std::filesystem::is_empty("fileServer/excel", ec);
      if (!left || std::chrono::steady_clock::now() > until) return left;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };

  // u1 may edit a1 only: a1 is written; a2, which u1 may not view, is listed as not found.
  http_test::Reply r = Call("POST", route, Multipart({{"prop", "device.tags"}, {"columns", columns}}, book), "u1", type);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Body(r).at("successCount"), json::value(1));
  EXPECT_EQ(Body(r).at("failList").at(0).at("reason"), json::value("查询资产(a2)结果为空"));
  EXPECT_FALSE(staged());
  std::vector<json::object> rows = Stored({{"tableData", "a1"}});
  ASSERT_EQ(rows.size(), 1u);
  // The title row is not an entry: the one further row, "t1" and "温度", becomes the only item of
  // the list.
  EXPECT_EQ(json::Parse(rows[0].at("device").as_string()).at("tags"), json::Parse(R"([{"id":"t1","name":"温度"}])"));
  // The sheet listed as failed must not have created a record for a2 either.
  EXPECT_TRUE(Stored({{"tableData", "a2"}}).empty());

  // Without "prop" the handler refuses the request before it looks at the file, although a good
  // workbook is attached.
  EXPECT_EQ(CodeIn(Call("POST", route, Multipart({{"columns", columns}}, book), kRoot, type)), 120030001);
  // Starts with the signature of a zip archive, as a real workbook does, but nothing readable
  // follows, so the refusal comes from reading it.
  http_test::Reply broken = Call("POST", route, Multipart({{"prop", "device.tags"}}, "PK\x03\x04 no workbook"), kRoot, type);
  EXPECT_EQ(broken.status, 400);
  EXPECT_EQ(CodeIn(broken), 120210005);
  EXPECT_FALSE(staged());
  // 300 << 10 plus the four leading bytes makes 307204, above the 262144 allowed in SetUp. The
  // handler compares the size before it stages anything.
  const std::string big = "PK\x03\x04" + std::string(300u << 10, 'x');
  EXPECT_EQ(CodeIn(Call("POST", route, Multipart({{"prop", "device.tags"}}, big), kRoot, type)), 120210005)
      << "past Workbook.MaxUploadBytes";
  // After the refused uploads the service still answers, and an unknown id gives 200 rather than
  // 404.
  EXPECT_EQ(Call("GET", "/core/t/record/none", "").status, 200);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(TableRecordFrontTest);

// TableRecordService with a real client over the frame's own caller check.
class TableRecordServiceTest : public testing::TableRecordTest {
 protected:
  void SetUp() override {
    TableRecordTest::SetUp();
    if (!client_) return;
    std::string redis_addr;
    REQUIRE_SERVER(redis_addr, "CORE_TEST_REDIS");
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(),
                                       &entity::UserDept(), &entity::DeptSchema()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    std::vector<db::Record> rows;
    for (const char* user : {"u1", "u2"}) {
      rows.push_back({entity::UserSchema().ToEntity(json::object{{"id", user}, {"name", user}}), &entity::UserSchema().Table()});
    }
    client_->Save(c_, project_, "user", &rows);
    served_ = std::make_unique<app::testing::ServedModules>(
        client_, redisdb::NewClient(redisdb::testing::SingleNode(redis_addr)), nullptr,
        std::set<std::string>{"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储", "用户", "角色",
                              "数据权限", "模型", "表记录"});
    // As in the HTTP fixture, the inherited helpers have to use the layouts of the served modules.
    layouts_ = served_->graph->Use<model::store::RecordLayouts>();
    // Only u1 has an asset here, which makes u2 the caller without any right to the record.
    SaveModel(Doc(R"({"id":"pump","title":"泵","function":["warning"],"creator":{"id":"root"},
        "schema":{"properties":{"name":{"type":"string"}}},
        "permission":{"view":{"permissionLimit":["self"]},"edit":{"permissionLimit":["self"]}}})"),
              {Doc(R"({"id":"a1","name":"一号","creator":"u1"})")});
    stub_ = core::TableRecordService::NewStub(served_->channel);
  }
  void TearDown() override {
    // The stub was made on the channel of the served modules, so it is released before them.
    stub_.reset();
    served_.reset();
    TableRecordTest::TearDown();
  }
  // What a complete call carries: the user's token and the project. The first calls of the test
  // leave these out on purpose.
  rpc_test::Metadata As(const std::string& user) const {
    return {{"authorization", served_->TokenOf(project_, user)}, {"x-request-project", project_}};
  }
  // The failure text of a call: the status's message or the reply's info.
  static std::string Refusal(const grpc::Status& s, const api::Response& reply) {
    // A call can fail in two ways: through the gRPC status, or with an OK status and a reply whose
    // own status is false. An empty text means it succeeded.
    if (!s.ok()) return s.error_message();
    return reply.status() ? "" : reply.info();
  }

  std::unique_ptr<app::testing::ServedModules> served_;
  std::unique_ptr<core::TableRecordService::Stub> stub_;
};

// Follows one record through create, update, refused changes by another user, reads and deletion.
// The steps build on each other, as they all use the id the creation returned.
TEST_P(TableRecordServiceTest, CallsWithARealClient) {
  using S = core::TableRecordService::Stub;
  api::CreateRequest create;
  create.set_data(R"({"tableInfo":"pump","tableData":"a1","warning":{"w":1}})");
  api::Response reply;
  // No token comes before no project.
  EXPECT_NE(Refusal(rpc_test::Call(*stub_, &S::Create, create, reply, {}), reply).find("无Token认证信息"), std::string::npos);
  // With a token but no project the complaint moves on to the project, which shows that the token
  // was accepted.
  EXPECT_NE(Refusal(rpc_test::Call(*stub_, &S::Create, create, reply, {{"authorization", served_->TokenOf(project_, "u1")}}), reply)
                .find("无项目信息"),
            std::string::npos);

  ASSERT_TRUE(rpc_test::Call(*stub_, &S::Create, create, reply, As("u1")).ok());
  ASSERT_TRUE(reply.status()) << reply.info();
  const std::string id(json::Parse(reply.result()).at("InsertedID").as_string());

  api::UpdateRequest update;
  update.set_id(id);
  update.set_data(R"({"warning":{"w":2}})");
  ASSERT_TRUE(rpc_test::Call(*stub_, &S::Update, update, reply, As("u1")).ok());
  // This service answers "ok" in lower case, whereas the HTTP routes answer "OK".
  EXPECT_EQ(json::Parse(reply.result()), json::Parse(R"({"status":"ok"})"));
  // Another user may neither change nor delete it, and reads nothing of it.
  update.set_data(R"({"warning":{"w":99}})");
  // Replace is tried with the same request and id as the update before; only the data differs.
  rpc_test::Call(*stub_, &S::Replace, update, reply, As("u2"));
  EXPECT_FALSE(reply.status());
  api::GetOrDeleteRequest one;
  one.set_id(id);
  rpc_test::Call(*stub_, &S::Delete, one, reply, As("u2"));
  EXPECT_FALSE(reply.status());
  // As over HTTP, a read without the right succeeds and gives an empty document, while the writes
  // above are refused.
  ASSERT_TRUE(rpc_test::Call(*stub_, &S::Get, one, reply, As("u2")).ok());
  EXPECT_EQ(json::Parse(reply.result()), json::object());
  ASSERT_TRUE(rpc_test::Call(*stub_, &S::Get, one, reply, As("u1")).ok());
  // 2 is u1's update. It replaced the 1 from the creation, and u2's 99 never arrived.
  EXPECT_EQ(json::Parse(reply.result()).at("warning"), json::Parse(R"({"w":2})"));

  // A document that is a list is refused and writes nothing.
  create.set_data(R"([{"tableInfo":"pump","tableData":"a9"}])");
  // Sent as root, whom no "self" limit holds back, so the refusal is due to the list form of the
  // document and not to missing rights.
  rpc_test::Call(*stub_, &S::Create, create, reply, As("root"));
  EXPECT_FALSE(reply.status());
  EXPECT_TRUE(Stored({{"tableData", "a9"}}).empty());

  // The request still holds the id that u2 failed to delete; the same call succeeds for the
  // asset's creator.
  ASSERT_TRUE(rpc_test::Call(*stub_, &S::Delete, one, reply, As("u1")).ok());
  EXPECT_EQ(json::Parse(reply.result()), json::Parse(R"({"status":"ok"})"));
  EXPECT_TRUE(Stored({{"id", id}}).empty());
}

DB_INSTANTIATE_ON_EVERY_ENGINE(TableRecordServiceTest);

}  // namespace
}  // namespace table_record

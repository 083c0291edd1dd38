// Dashboards through the service's own modules on loopback HTTP and gRPC, over the test
// engine, real Redis and a real MQTT broker: status codes and bodies, the change logs with
// their "logHandle" messages, and a model deletion that takes its dashboards with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <set>

#include "api/api.pb.h"
#include "core/app/config.h"
#include "core/app/front_test_fixture.h"
#include "core/core.grpc.pb.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/grpc/test_support.h"
#include "lib/mq/factory.h"
#include "lib/mq/mqtt_client.h"
#include "lib/mq/test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"
#include "lib/testing/pattern.h"
#include "lib/testing/servers.h"
#include "lib/zip/writer.h"

namespace dashboard {
namespace {

// Percent-encodes every byte that is not a letter or digit, so the JSON option survives in a URL:
// {"a" becomes %7B%22a%22. The loop takes unsigned bytes because std::isalnum is undefined for
// negative values.
std::string QueryParam(std::string_view option) {
  std::string out = "?query=";
  for (unsigned char ch : option) {
    if (std::isalnum(ch)) {
      out += static_cast<char>(ch);
    } else {
      // Room for "%", two hexadecimal digits and the closing null.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", ch);
      out += buf;
    }
  }
  return out;
}

// Runs the service against a test database, Redis and a broker. SetUp works in stages, each
// needing the one before: connections, tables, the served modules, then the gRPC stub and the
// users.
class DashboardFrontTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    // Without a client the tables below can't be made, so the set-up ends here; the same holds for
    // Redis and the broker.
    if (!client_) return;
    ConnectRedis();
    ConnectBroker("core-dashboard-test");
    if (!redis_ || !broker_) return;
    CreateTables({&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(), &entity::DashboardSchema(),
                  &entity::DashboardStatusFocus(), &entity::TableSchema(), &entity::TableDashboard(),
                  &entity::LogSchema()});
    Serve({"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "部门存储", "部门记录读取", "用户存储", "用户", "角色", "部门",
           "数据权限", "画面", "模型"},
          [this](app::config::Config& settings) { settings.file_server = media_dir_; });
    // Needs the channel of the running service, so it comes after Serve.
    stub_ = core::DashboardService::NewStub(served_->channel);
    // Only ann and bob get user rows. The tests also act as "root", who has a token but no row
    // from here.
    SaveDocs(entity::UserSchema(), {R"({"id":"ann","name":"ann"})", R"({"id":"bob","name":"bob"})"});
  }
  void TearDown() override {
    // The stub uses the served channel, so it is let go before the base class tears down.
    stub_.reset();
    FrontTest::TearDown();
    // Removed last, after the base class's teardown, because imports write below this folder.
    std::filesystem::remove_all(media_dir_);
  }
  // The file server's folder: imports unpack their media below it.
  const std::string media_dir_ = testing_support::MakeTempDir("core-dashboard-front-");

  // Counts rows straight in the database, past the service; without a filter it counts the whole
  // table.
  int64_t Count(std::string_view table, json::object filter = {}) {
    db::QueryOption q;
    q.filter = std::move(filter);
    return client_->Count(c_, project_, table, std::move(q), nullptr);
  }

  std::unique_ptr<core::DashboardService::Stub> stub_;
};

// Follows one dashboard from creation to deletion, then compares the announcements on the broker
// and the stored log with what was done.
TEST_P(DashboardFrontTest, WritesReadsAndLogsOverHttp) {
  mq::testing::Inbox inbox;
  // Subscribed before the first write, and the probe is repeated until it arrives, so that no
  // announcement is lost to a subscription that is not yet active.
  broker_->Consume(c_, {"logHandle", project_, "#"}, -1, inbox.handler());
  ASSERT_TRUE(mq::testing::PublishUntilReceived(*broker_, {"logHandle", project_, "probe"}, "probe", inbox));

  EXPECT_EQ(Call("GET", "/core/dashboard", "", "").status, 401);
  auto created = Call("POST", "/core/dashboard", R"({"name":"plant","focus":true})", "ann");
  ASSERT_EQ(created.status, 200) << created.body;
  // The body named no id, so this one was made by the service: 24 hexadecimal digits.
  const std::string id(json::Parse(created.body).at("InsertedID").as_string());
  EXPECT_TRUE(testing_support::FullMatch(id, "[0-9a-f]{24}")) << id;
  EXPECT_EQ(Call("POST", "/core/dashboard", R"({"name":"plant"})", "bob").status, 400);  // name taken

  auto read = Call("GET", "/core/dashboard/" + id, "", "ann");
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(json::Parse(read.body).at("user").at("id"), "ann");
  EXPECT_EQ(json::Parse(read.body).at("focus"), true);
  // Searches the raw body, so a password field at any depth, the attached owner's included, fails
  // the test.
  EXPECT_EQ(read.body.find("password"), std::string::npos);

  auto list = Call("GET", "/core/dashboard" + QueryParam(R"({"withCount":true,"project":{"name":1,"focus":1}})"), "",
                   "bob");
  ASSERT_EQ(list.status, 200) << list.body;
  // "withCount" in the option puts the total into a header; the body stays a plain array.
  EXPECT_EQ(list.Header("count"), "1");
  // Ann created the dashboard with focus true, yet bob reads false: the flag belongs to the
  // reader, not to the dashboard.
  EXPECT_EQ(json::Parse(list.body).at(0).at("focus"), false);  // bob's own flag

  // Bob edits, copies and deletes a dashboard that ann owns. The remark set here is what the copy
  // must carry over.
  ASSERT_EQ(Call("PATCH", "/core/dashboard/" + id, R"({"remark":"r"})", "bob").status, 200);
  auto copy = Call("POST", "/core/dashboard/" + id, R"({"name":"plant 2"})", "bob");
  ASSERT_EQ(copy.status, 200) << copy.body;
  EXPECT_EQ(json::Parse(copy.body).at("remark"), "r");
  ASSERT_EQ(Call("DELETE", "/core/dashboard/" + id, "", "bob").status, 200);
  // The row is already gone, so a second deletion is refused rather than answered as done.
  EXPECT_EQ(Call("DELETE", "/core/dashboard/" + id, "", "bob").status, 400);

  // Add, copy and delete are announced with the name alone; the edit is stored only.
  ASSERT_TRUE(mq::testing::PublishUntilReceived(*broker_, {"logHandle", project_, "end"}, "end", inbox));
  // A multiset, because "add" is expected twice, for the creation and the copy, and the order of
  // arrival is not part of the check.
  std::multiset<std::string> actions;
  for (const auto& m : inbox.messages()) {
    // Both markers are plain words, not JSON, and may have arrived several times, so they are left
    // out before parsing.
    if (m.payload == "probe" || m.payload == "end") continue;
    const json::value body = json::Parse(m.payload);
    actions.insert(std::string(body.at("logHandleAction").as_string()));
    EXPECT_EQ(body.at("logHandleType"), "dashboard");
    EXPECT_TRUE(body.at("data").as_object().contains("name"));
    EXPECT_EQ(body.at("data"), body.at("oldData"));
  }
  EXPECT_EQ(actions, (std::multiset<std::string>{"add", "add", "delete"}));
  // The edit sent no announcement, so its trace is looked for in the log table instead.
  EXPECT_EQ(Count("log", {{"type", "编辑画面"}}), 1);
}

// Writes over HTTP and reads over gRPC, then the other way round down to the stored row, so both
// entrances are shown to reach the same data.
TEST_P(DashboardFrontTest, GrpcQueryAndCreate) {
  ASSERT_EQ(Call("POST", "/core/dashboard", R"({"id":"d1","name":"one"})", "ann").status, 200);
  // The same token and project as over HTTP, sent as metadata; gRPC requires the keys in lower
  // case.
  const auto meta = [&](const std::string& user) {
    return rpc_test::Metadata{{"authorization", served_->TokenOf(project_, user)},
                              {"x-request-project", project_}};
  };
  api::QueryRequest q;
  q.set_query(R"({"withCount":true,"project":{"name":1}})");
  api::Response reply;
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::DashboardService::Stub::Query, q, reply, meta("ann")).ok());
  // Over gRPC the count is a field of the reply, not a header. The reply's texts are printed when
  // it differs.
  EXPECT_EQ(reply.count(), 1) << reply.info() << " " << reply.detail();
  EXPECT_EQ(json::Parse(reply.result()).at(0).at("name"), "one");

  api::CreateRequest create;
  create.set_data(R"({"id":"d2","name":"two"})");
  ASSERT_TRUE(rpc_test::Call(*stub_, &core::DashboardService::Stub::Create, create, reply, meta("root")).ok());
  EXPECT_EQ(json::Parse(reply.result()), json::Parse(R"({"status":"ok"})"));
  entity::Row row;
  // The reply says only "ok", so the row itself is read. Its data named no owner: "root" comes
  // from the token.
  ASSERT_TRUE(client_->FindByID(c_, project_, "dashboard", "d2", &row, &entity::DashboardSchema().Table()));
  EXPECT_EQ(row.Text("user"), "root");
}

// Two dashboards are tied to model m1 both by their "table" field and by link rows; deleting the
// model must clear both tables.
TEST_P(DashboardFrontTest, ModelDeletionTakesItsDashboards) {
  ASSERT_EQ(Call("POST", "/core/t/schema", R"({"id":"m1","title":"Pump"})", "root").status, 200);
  for (const char* d : {"d1", "d2"}) {
    ASSERT_EQ(Call("POST", "/core/dashboard", std::string(R"({"name":")") + d + R"(","table":{"id":"m1"}})", "root")
                  .status,
              200);
  }
  // Queries anew on each call, so it serves before and after the deletion alike.
  const auto ids = [&] {
    std::vector<std::string> out;
    db::QueryOption q;
    q.project = {{"id", 1}};
    db::Holder h;
    client_->FindFilter(c_, project_, "dashboard", std::move(q), &h);
    for (const auto& r : h.rows) out.push_back(r.Text("id"));
    return out;
  };
  // The dashboards were posted without ids, so the generated ones are read back, and the link rows
  // are written directly through the client.
  for (const auto& d : ids()) {
    entity::Row link = entity::TableDashboard().NewRow();
    link.Set("tableId", std::string("m1"));
    link.Set("dashboardId", d);
    std::vector<db::Record> records{{std::move(link), &entity::TableDashboard().Table()}};
    client_->Create(c_, project_, "table_dashboard", &records);
  }
  // Makes sure there was something to delete; otherwise the empty result below would prove
  // nothing.
  ASSERT_EQ(ids().size(), 2u);
  auto deleted = Call("DELETE", "/core/t/schema/m1", "", "root");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_TRUE(ids().empty());
  EXPECT_EQ(Count("table_dashboard"), 0);
}

// Takes a package through a full circle: exported with a password, uploaded again with right and
// wrong input, and then once more at a size that no longer fits the form's memory.
TEST_P(DashboardFrontTest, ExportDownloadsAndOfflineImportTakesItBack) {
  ASSERT_EQ(Call("POST", "/core/dashboard", R"({"id":"d1","name":"one"})", "ann").status, 200);
  EXPECT_EQ(Call("GET", "/core/dashboard/export/d1", "", "").status, 401);
  const auto exported = Call("GET", "/core/dashboard/export/d1?password=pw", "", "ann");
  ASSERT_EQ(exported.status, 200) << exported.body;
  EXPECT_EQ(exported.Header("content-type"), "application/octet-stream");
  EXPECT_EQ(exported.Header("content-disposition"), "attachment; filename=d1.zip");
  EXPECT_EQ(exported.Header("cache-control"), "no-cache");
  EXPECT_EQ(exported.Header("transfer-encoding"), "chunked") << "the package is sent as it is made";
  // The signature that opens a zip's first entry. The length is given so that the text is taken as
  // exactly four bytes.
  EXPECT_EQ(exported.body.substr(0, 4), std::string("PK\x03\x04", 4));
  // The download uploaded again: the document with the right password, 120050008 with a
  // wrong one or none, and nothing stored either way.
  const int64_t dashboards = Count("dashboard");
  // Builds the multipart body by hand, because the cases vary the field name and leave out the
  // user. It captures by reference and is used only inside this test.
  const auto upload = [&](const std::string& query, const std::string& user, const std::string& field,
                          const std::string& package) {
    const std::string boundary = "core-package-boundary";
    http_test::Options o;
    o.headers.push_back("x-request-project: " + project_);
    o.headers.push_back("Content-Type: multipart/form-data; boundary=" + boundary);
    // An empty user sends no Authorization header at all, which is the 401 case.
    if (!user.empty()) o.headers.push_back("Authorization: Bearer " + served_->TokenOf(project_, user));
    // The blank line ends the part's headers, and the line break before the closing boundary
    // belongs to the boundary, so the package bytes arrive unchanged.
    o.body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field +
             "\"; filename=\"d1.zip\"\r\nContent-Type: application/zip\r\n\r\n" + package + "\r\n--" +
             boundary + "--\r\n";
    o.has_body = true;
    return http_test::Fetch("POST", served_->http->Url("/core/dashboard/offlineImport" + query), o);
  };
  const auto imported = upload("?password=pw", "ann", "file", exported.body);
  ASSERT_EQ(imported.status, 200) << imported.body;
  EXPECT_EQ(json::Parse(imported.body).at("name"), "one");
  // Each row changes one thing from the upload that succeeded: the password, its presence, the
  // field name or the user. A code of 0 means that only the status is compared.
  const struct {
    const char* query;
    const char* user;
    const char* field;
    int status;
    int64_t code;
  } refused[] = {
      {"?password=wrong", "ann", "file", 400, 120050008},
      {"", "ann", "file", 400, 120050008},
      {"?password=pw", "ann", "other", 400, 100020001},
      {"?password=pw", "", "file", 401, 0},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(std::string(r.query) + " " + r.user + " " + r.field);
    const auto answer = upload(r.query, r.user, r.field, exported.body);
    EXPECT_EQ(answer.status, r.status) << answer.body;
    if (r.code != 0) {
      EXPECT_EQ(json::Parse(answer.body).at("code"), r.code) << answer.body;
    }
  }
  EXPECT_EQ(Count("dashboard"), dashboards) << "an import answers the document without storing it";

  // A package past the form's memory (32 MiB) is read where the upload lies in the spooled
  // body: the same answer, its file unpacked whole, and a wrong password refused.
  std::string big(size_t{33} << 20, '\0');
  // The fixed seed gives the same bytes on every run. Random bytes hardly compress, so the package
  // stays near 33 MiB and above the 32 MiB limit even if the writer compresses.
  std::mt19937 random(7);
  for (char& ch : big) ch = static_cast<char>(random());
  std::string large;
  // The writer hands out its output in pieces, which are collected here into one string.
  zipio::StreamWriter writer([&](std::string_view bytes) { large.append(bytes); });
  // Both entries take the same password, since the upload can name only one.
  writer.Begin("dashboard.json", "pw");
  writer.Write(R"({"name":"large"})");
  writer.Begin("big.bin", "pw");
  writer.Write(big);
  // Must come before `large` is used: a zip ends with its directory, which can't be complete while
  // entries may still follow.
  writer.Close();
  const auto refused_large = upload("?password=wrong", "ann", "file", large);
  EXPECT_EQ(refused_large.status, 400) << refused_large.body;
  const auto imported_large = upload("?password=pw", "ann", "file", large);
  ASSERT_EQ(imported_large.status, 200) << imported_large.body;
  EXPECT_EQ(json::Parse(imported_large.body).at("name"), "large");
  std::string unpacked;
  // Searches by name because the test does not fix the folder that the import chooses. If nothing
  // is found, `unpacked` stays empty and the comparison below fails.
  for (const auto& e : std::filesystem::recursive_directory_iterator(media_dir_)) {
    if (e.path().filename() == "big.bin") {
      // Binary mode, so that no byte of the random content is translated on reading.
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream read;
      read << in.rdbuf();
      unpacked = read.str();
    }
  }
  // Compared inside EXPECT_TRUE, so that a mismatch prints two sizes instead of 33 MiB of random
  // bytes twice.
  EXPECT_TRUE(unpacked == big) << "unpacked " << unpacked.size() << " bytes of " << big.size();

  // An import needs the upload, and an online import its address.
  EXPECT_EQ(Call("POST", "/core/dashboard/onlineImport", "{}", "ann").status, 400);
  // An address is given this time, but with the scheme "file", which must not make the service
  // read a local file.
  EXPECT_EQ(Call("POST", "/core/dashboard/onlineImport", R"({"url":"file:///etc/passwd"})", "ann").status, 400);
}

// Every test above runs once for each engine listed, here SQLite alone; EngineName supplies the
// suffix of the test names.
INSTANTIATE_TEST_SUITE_P(Engines, DashboardFrontTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace dashboard

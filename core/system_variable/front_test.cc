// The variable module served from the start order: the "Workbook" settings bound what a
// workbook upload may be and hold, and a refused workbook writes nothing while the service
// keeps answering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/app/front_test_fixture.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"
#include "lib/xlsx/testing/compose.h"

namespace system_variable {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Starts the modules with workbook bounds small enough for a hand-made workbook to pass them, and
// reads the stored count from the database instead of trusting the reply.
class VariableModuleTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    // The base set-up can end without a client, and its return does not end this function, so the
    // check is repeated here and after ConnectRedis.
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    // The user table is made but left empty: "root" may write without a row.
    CreateTables({&entity::UserSchema()});
    Serve({"路由", "操作日志写入", "画面存储", "系统变量存储", "角色存储", "用户存储", "系统变量"}, [](app::config::Config& settings) {
      settings.workbook.rows = 3;  // the title row and two variables
      settings.workbook.upload_bytes = 64u << 10;
    });
  }

  http_test::Reply Import(const std::string& file) {
    http_test::Options o;
    o.headers = {"x-request-project: " + project_, std::string("Content-Type: ") + http_test::kMultipartType,
                 "Authorization: Bearer " + served_->TokenOf(project_, "root")};
    o.body = http_test::MultipartBody({}, file);
    return http_test::Fetch("POST", served_->http->Url("/core/systemVariable/import/excel/false"), o);
  }
  // One title row and then the variables, so Book(2) has three rows and Book(3) four. Names and
  // uids count up from 0, which keeps the rows of one book distinct.
  static std::string Book(int variables) {
    Rows rows = {{"系统变量名称", "系统变量编号", "系统变量类型", "系统变量值"}};
    for (int i = 0; i < variables; ++i) rows.push_back({"v" + std::to_string(i), "V" + std::to_string(i), "number", "1"});
    return xlsx::testing::TextWorkbook({{"Sheet1", rows}});
  }
  int64_t Stored() { return client_->Count(c_, project_, "system_variable", {}, &entity::SystemVariableSchema().Table()); }
};

// The accepted import comes first: it fixes the stored count at two, so a later refusal that added
// rows would change it. Book(3) repeats V0 and V1 and adds V2.
TEST_P(VariableModuleTest, WorkbookSettingsBoundTheImport) {
  const http_test::Reply within = Import(Book(2));
  ASSERT_EQ(within.status, 200) << within.body;
  EXPECT_EQ(json::Parse(within.body).at("successCount"), json::value(2));

  // Book(3) holds four rows against a bound of three. The second upload is 4 + 81920 bytes against
  // 65536; the handler refuses it by its size before staging it, so what follows the zip signature
  // need not be a workbook.
  struct Case {
    const char* name;
    std::string file;
  } refused[] = {
      {"a sheet past Workbook.MaxRows", Book(3)},
      {"an upload past Workbook.MaxUploadBytes", "PK\x03\x04" + std::string(80u << 10, 'x')},
  };
  for (const Case& tc : refused) {
    SCOPED_TRACE(tc.name);
    const http_test::Reply r = Import(tc.file);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(Stored(), 2) << "nothing of a refused workbook is written";
  }
  EXPECT_EQ(Call("GET", "/core/systemVariable/V0", "", "root").status, 200);
}

// With the caches of the start order, each write of a variable drops its fields by id and
// by uid, and a settings write the settings document: the next read goes to the store.
class CachedWritesTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    std::string etcd;  // the caches read through the data acquisition, which has a platform client
    REQUIRE_SERVER(etcd, "CORE_TEST_ETCD");
    CreateTables({&entity::UserSchema()});
    SaveDocs(entity::UserSchema(), {R"({"id":"root","name":"root","isSuper":true})"});
    Serve({"路由", "etcd客户端", "平台客户端", "设置", "操作日志写入", "画面存储", "系统变量存储", "模型存储", "数据权限存储", "角色存储", "部门存储",
           "部门记录读取", "用户存储", "角色", "部门", "缓存", "设置接口", "系统变量"},
          [etcd](app::config::Config& settings) {
            settings.app.etcd.endpoints = {etcd};
            settings.app.etcd.dial_timeout = 10;
          });
  }
  void TearDown() override {
    // Redis outlives the test, so the keys filled here are deleted by hand; redis_ is unset when
    // SetUp stopped early.
    if (redis_) redis_->Del({project_ + ":system_variable", project_ + ":system_variable:uid", project_ + ":setting"});
    FrontTest::TearDown();
  }
  // The variable's cached fields, as a read through the cache leaves them.
  void Cache(const std::string& id) {
    redis_->HSet(project_ + ":system_variable", {{id, R"({"id":")" + id + R"(","uid":"level"})"}});
    redis_->HSet(project_ + ":system_variable:uid", {{"level", R"({"id":")" + id + R"(","uid":"level"})"}});
  }
  // True while either field is left, so a write that drops just one of the two still fails the
  // test.
  bool Cached(const std::string& id) {
    return redis_->HGet(project_ + ":system_variable", id).has_value() ||
           redis_->HGet(project_ + ":system_variable:uid", "level").has_value();
  }
};

TEST_P(CachedWritesTest, EveryWriteDropsWhatTheCachesHold) {
  auto created = Call("POST", "/core/systemVariable", R"({"name":"Level","uid":"level","type":"number","value":1})", "root");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id(json::Parse(created.body).at("InsertedID").as_string());
  // DELETE stands last, as the writes before it need the stored variable.
  const struct {
    const char* method;
    const char* body;
  } writes[] = {
      {"PATCH", R"({"value":2})"},
      {"PUT", R"({"name":"Level","uid":"level","type":"number","value":3})"},
      {"DELETE", ""},
  };
  for (const auto& w : writes) {
    // Filled again before each write, since the write before it emptied the cache.
    Cache(id);
    auto r = Call(w.method, "/core/systemVariable/" + id, w.body, "root");
    EXPECT_EQ(r.status, 200) << w.method << " " << r.body;
    EXPECT_FALSE(Cached(id)) << w.method << " left the variable's fields";
  }

  // Filled by hand so that there is something to drop. Redis removes a hash with its last field,
  // so Exists answers 0 whether the write drops the field or the key.
  redis_->HSet(project_ + ":setting", {{"default", "{}"}});
  auto r = Call("PATCH", "/core/setting", R"({"logo":"x"})", "root");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(redis_->Exists({project_ + ":setting"}), 0) << "the settings document's cache goes";
}

DB_INSTANTIATE_ON_EVERY_ENGINE(VariableModuleTest);
DB_INSTANTIATE_ON_EVERY_ENGINE(CachedWritesTest);

}  // namespace
}  // namespace system_variable

// The version routes through the service's own modules on loopback HTTP, over the test
// engine and real Redis: tokens, answers and the record filters of the permission module.
#include <gtest/gtest.h>

#include "core/app/front_test_fixture.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace dashboard_version {
namespace {

// Serves the version routes with two users: "adm", a super user, and "u1", who has no roles or
// record filters. A skip or fatal failure inside a called set-up function returns from that
// function alone, so the client and Redis are checked here before going on.
class VersionFrontTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(), &entity::DashboardSchema(),
                  &entity::DashboardDraftSchema()});
    SaveDocs(entity::UserSchema(), {R"({"id":"adm","name":"adm","isSuper":true})", R"({"id":"u1","name":"u1"})"});
    Serve({"路由", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "部门存储", "部门记录读取", "用户存储", "用户", "角色", "部门", "数据权限", "画面版本"});
  }
};

// Follows one version from creation to deletion; the steps build on each other, so their order
// counts.
TEST_P(VersionFrontTest, RoutesAnswerWithinTheCallersRights) {
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/core/dashboardVersion"}, {"GET", "/core/dashboardVersion/x"}, {"POST", "/core/dashboardVersion"},
           {"PATCH", "/core/dashboardVersion/x"}, {"PUT", "/core/dashboardVersion/x"},
           {"DELETE", "/core/dashboardVersion/x"}}) {
    // The empty last argument stands for a request without a user: each route must refuse it
    // before looking at the body or the id.
    EXPECT_EQ(Call(method, path, "{}", "").status, 401) << method << " " << path;
  }
  const auto created = Call("POST", "/core/dashboardVersion", R"({"versionName":"v","dashboard":{"id":"d1"}})", "u1");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id(json::Parse(created.body).at("InsertedID").as_string());

  // The administrator sees it; the creator has no record filters, so he sees nothing.
  const auto listed = Call("GET", "/core/dashboardVersion", "", "adm");
  ASSERT_EQ(listed.status, 200) << listed.body;
  // The header carries the store's count, which is 0 here although one version is listed. Without
  // a query the listed document holds the id alone.
  EXPECT_EQ(listed.Header("count"), "0");
  EXPECT_EQ(json::Parse(listed.body), json::Parse(R"([{"id":")" + id + R"("}])"));
  const auto own = Call("GET", "/core/dashboardVersion", "", "u1");
  EXPECT_EQ(json::Parse(own.body), json::Parse("[]"));
  // A version outside the caller's rights answers an empty document with no error.
  EXPECT_EQ(json::Parse(Call("GET", "/core/dashboardVersion/" + id, "", "u1").body), json::Parse("{}"));
  EXPECT_EQ(json::Parse(Call("GET", "/core/dashboardVersion/" + id, "", "adm").body).at("versionName"), "v");

  // Changes go by ownership, not by record filters: u1 may edit the version he cannot read. Naming
  // another creator is refused even to the owner.
  EXPECT_EQ(Call("PATCH", "/core/dashboardVersion/" + id, R"({"remark":"r"})", "u1").body, R"({"status":"OK"})");
  EXPECT_EQ(Call("PATCH", "/core/dashboardVersion/" + id, R"({"user":{"id":"adm"}})", "u1").status, 401);
  // The query decodes to {"filter":[]}: a filter that is an array instead of a document is a bad
  // request.
  EXPECT_EQ(Call("GET", "/core/dashboardVersion?query=%7B%22filter%22%3A%5B%5D%7D", "", "adm").status, 400);
  EXPECT_EQ(Call("DELETE", "/core/dashboardVersion/" + id, "", "u1").status, 200);
  // Read as the administrator, since u1 would see an empty list with or without the delete.
  EXPECT_EQ(json::Parse(Call("GET", "/core/dashboardVersion", "", "adm").body), json::Parse("[]"));
}

INSTANTIATE_TEST_SUITE_P(Engines, VersionFrontTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace dashboard_version

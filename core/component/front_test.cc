// The component routes through the service's own modules on loopback HTTP: tokens, the
// owner's answers, and the package routes that wait for the media library.
#include <gtest/gtest.h>

#include "core/app/front_test_fixture.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace component {
namespace {

class ComponentFrontTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(), &entity::ComponentSchema()});
    Serve({"路由", "操作日志写入", "角色存储", "角色", "组件"});
  }
};

TEST_P(ComponentFrontTest, OwnersWorkOnTheirComponents) {
  const auto created = Call("POST", "/core/component", R"({"name":"gauge","params":{"a":1}})", "ann");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id(json::Parse(created.body).at("InsertedID").as_string());
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/core/component"}, {"GET", "/core/component/" + id}, {"POST", "/core/component"},
           {"PATCH", "/core/component/" + id}, {"PUT", "/core/component/" + id},
           {"DELETE", "/core/component/" + id}}) {
    EXPECT_EQ(Call(method, path, R"({"name":"x"})", "").status, 401) << method << " " << path;
  }
  EXPECT_EQ(Call("PATCH", "/core/component/" + id, R"({"params.b":2})", "ann").status, 200);
  const auto listed = Call("GET", "/core/component?query=%7B%22project%22%3A%7B%22params%22%3A1%7D%7D", "", "ann");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(json::Parse(listed.body).at(0).at("params"), json::Parse(R"({"b":2})"))
      << "a dotted key sets the nested path";
  EXPECT_EQ(json::Parse(Call("GET", "/core/component", "", "bob").body), json::Parse("[]"));
  EXPECT_EQ(Call("DELETE", "/core/component/" + id, "", "bob").status, 401);
  const auto taken = Call("POST", "/core/component", R"({"name":"gauge"})", "bob");
  EXPECT_EQ(taken.status, 400);
  EXPECT_TRUE(json::Parse(taken.body).as_object().contains("name")) << taken.body;
  EXPECT_EQ(Call("DELETE", "/core/component/" + id, "", "ann").status, 200);
  EXPECT_EQ(Call("DELETE", "/core/component/" + id, "", "ann").status, 400);

  for (const char* route : {"export", "save", "offlineImport", "onlineImport"}) {
    EXPECT_EQ(Call("POST", std::string("/core/component/") + route, "{}", "").status, 401) << route;
    EXPECT_EQ(Call("POST", std::string("/core/component/") + route, "{}", "ann").status, 501) << route;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ComponentFrontTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace component

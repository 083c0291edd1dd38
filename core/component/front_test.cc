// The component routes through the service's own modules on loopback HTTP: tokens, the
// owner's answers, and the package routes that wait for the media library.
#include <gtest/gtest.h>

#include "core/app/served_test_support.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace component {
namespace {

json::value Doc(const std::string& text) { return json::Parse(text); }

class ComponentFrontTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    std::string redis_addr;
    REQUIRE_SERVER(redis_addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(redis_addr));
    client_->CreateDB(project_);
    for (const entity::Schema* kind :
         {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(), &entity::ComponentSchema()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    served_ = std::make_unique<app::testing::ServedModules>(
        client_, redis_, nullptr, std::set<std::string>{"路由", "操作日志写入", "角色存储", "角色", "组件"});
  }
  void TearDown() override {
    served_.reset();
    EngineTest::TearDown();
  }

  http_test::Reply Call(const std::string& method, const std::string& path, std::string body,
                        const std::string& user) {
    http_test::Options o;
    o.headers.push_back("x-request-project: " + project_);
    o.headers.push_back("Content-Type: application/json");
    if (!user.empty()) o.headers.push_back("Authorization: Bearer " + served_->TokenOf(project_, user));
    o.body = std::move(body);
    return http_test::Fetch(method, served_->http->Url(path), o);
  }

  std::shared_ptr<redisdb::Client> redis_;
  std::unique_ptr<app::testing::ServedModules> served_;
};

TEST_P(ComponentFrontTest, OwnersWorkOnTheirComponents) {
  const auto created = Call("POST", "/core/component", R"({"name":"gauge","params":{"a":1}})", "ann");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id(Doc(created.body).at("InsertedID").as_string());
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/core/component"}, {"GET", "/core/component/" + id}, {"POST", "/core/component"},
           {"PATCH", "/core/component/" + id}, {"PUT", "/core/component/" + id},
           {"DELETE", "/core/component/" + id}}) {
    EXPECT_EQ(Call(method, path, R"({"name":"x"})", "").status, 401) << method << " " << path;
  }
  EXPECT_EQ(Call("PATCH", "/core/component/" + id, R"({"params.b":2})", "ann").status, 200);
  const auto listed = Call("GET", "/core/component?query=%7B%22project%22%3A%7B%22params%22%3A1%7D%7D", "", "ann");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(Doc(listed.body).at(0).at("params"), Doc(R"({"b":2})")) << "a dotted key sets the nested path";
  EXPECT_EQ(Doc(Call("GET", "/core/component", "", "bob").body), Doc("[]"));
  EXPECT_EQ(Call("DELETE", "/core/component/" + id, "", "bob").status, 401);
  const auto taken = Call("POST", "/core/component", R"({"name":"gauge"})", "bob");
  EXPECT_EQ(taken.status, 400);
  EXPECT_TRUE(Doc(taken.body).as_object().contains("name")) << taken.body;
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

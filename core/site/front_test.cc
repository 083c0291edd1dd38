// The site routes through the service's own modules on loopback HTTP: who may write, and
// the reads without a token.
#include <gtest/gtest.h>

#include "lib/db/factory.h"
#include "lib/redis/factory.h"
#include "core/app/served_test_support.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace site {
namespace {

json::value Doc(const std::string& text) { return json::Parse(text); }

class SiteFrontTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!client_) return;
    std::string redis_addr;
    REQUIRE_SERVER(redis_addr, "CORE_TEST_REDIS");
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(redis_addr));
    client_->CreateDB(project_);
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
    std::vector<db::Record> rows;
    for (const char* doc : {R"({"id":"adm","name":"adm","isSuper":true})", R"({"id":"u1","name":"u1"})"}) {
      rows.push_back({entity::UserSchema().ToEntity(Doc(doc).as_object()), &entity::UserSchema().Table()});
    }
    client_->Save(c_, project_, "user", &rows);
    served_ = std::make_unique<app::testing::ServedModules>(client_, redis_, nullptr,
                                                            std::set<std::string>{"路由", "站点"});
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

TEST_P(SiteFrontTest, WritersAndReaders) {
  for (const std::string& user : {std::string(), std::string("u1")}) {
    SCOPED_TRACE("as '" + user + "'");
    EXPECT_EQ(Call("POST", "/core/site", R"({"name":"n"})", user).status, 401);
    EXPECT_EQ(Call("PUT", "/core/site/x", R"({"name":"n"})", user).status, 401);
    EXPECT_EQ(Call("PATCH", "/core/site/x", R"({"name":"n"})", user).status, 401);
    EXPECT_EQ(Call("DELETE", "/core/site/x", "", user).status, 401);
  }
  const auto created = Call("POST", "/core/site", R"({"name":"n","settings":{"a":1}})", "adm");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id(Doc(created.body).at("InsertedID").as_string());
  ASSERT_EQ(Call("PATCH", "/core/site/" + id, R"({"settings.b":2})", "adm").status, 200);
  const auto read = Call("GET", "/core/site/" + id, "", "");
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(Doc(read.body).at("settings"), Doc(R"({"b":2})")) << "a dotted key sets the nested path";
  const auto list = Call("GET", "/core/site", "", "");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(list.Header("count"), "0");
  EXPECT_EQ(Doc(list.body).as_array().size(), 1u);
  EXPECT_EQ(Call("DELETE", "/core/site/" + id, "", "adm").status, 200);
  EXPECT_EQ(Call("DELETE", "/core/site/" + id, "", "adm").status, 400);
}

INSTANTIATE_TEST_SUITE_P(Engines, SiteFrontTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace site

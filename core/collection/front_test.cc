// The collections' routes through the service's own modules on loopback HTTP: who may
// write, which reads take a token, and how a PATCH body is read.
#include <gtest/gtest.h>

#include "lib/db/factory.h"
#include "lib/redis/factory.h"
#include "core/app/served_test_support.h"
#include "core/collection/description.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace collection {
namespace {

json::value Doc(const std::string& text) { return json::Parse(text); }

class CollectionFrontTest : public db::testing::EngineTest {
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
                                                            std::set<std::string>{"路由", "配置集合"});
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

TEST_P(CollectionFrontTest, WritersAndReaders) {
  for (const Description* d : All()) {
    SCOPED_TRACE(d->group);
    const std::string group = "/core" + d->group;
    const std::string body = d == &Translations() ? R"({"basic":{"code":"c","name":"n"}})" : R"({"name":"n"})";
    const bool tree = d == &TreeStructures();
    // An ordinary user's writes and any write without a token change nothing.
    for (const std::string& user : {std::string(), std::string("u1")}) {
      EXPECT_EQ(Call("POST", group, body, user).status, 401);
      EXPECT_EQ(Call("PUT", group + "/x", body, user).status, 401);
      EXPECT_EQ(Call("PATCH", group + "/x", body, user).status, 401);
      EXPECT_EQ(Call("DELETE", group + "/x", "", user).status, 401);
    }
    const auto created = Call("POST", group, body, "adm");
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id(Doc(created.body).at("InsertedID").as_string());

    const auto list = Call("GET", group, "", "");
    EXPECT_EQ(list.status, tree ? 401 : 200) << "tree structures take a token on every route";
    EXPECT_EQ(Call("GET", group + "/" + id, "", "").status, tree ? 401 : 200);
    const auto read = Call("GET", group + "/" + id, "", "u1");
    EXPECT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(Call("GET", group, "", "u1").Header("count"), "0");
    EXPECT_EQ(Call("DELETE", group + "/" + id, "", "adm").status, 200);
  }
}

TEST_P(CollectionFrontTest, DottedKeysOfAPatchBody) {
  const auto theme = Call("POST", "/core/theme", R"({"name":"t","config":{"a":1}})", "adm");
  const std::string theme_id(Doc(theme.body).at("InsertedID").as_string());
  ASSERT_EQ(Call("PATCH", "/core/theme/" + theme_id, R"({"config.color":"red"})", "adm").status, 200);
  EXPECT_EQ(Doc(Call("GET", "/core/theme/" + theme_id, "", "").body).at("config"), Doc(R"({"color":"red"})"));

  const auto style = Call("POST", "/core/style", R"({"name":"s","config":{"a":1}})", "adm");
  const std::string style_id(Doc(style.body).at("InsertedID").as_string());
  ASSERT_EQ(Call("PATCH", "/core/style/" + style_id, R"({"config.color":"red"})", "adm").status, 200);
  EXPECT_EQ(Doc(Call("GET", "/core/style/" + style_id, "", "").body).at("config"), Doc(R"({"a":1})"))
      << "a style reads its body as it stands";
  EXPECT_EQ(Call("POST", "/core/style", "[1]", "adm").status, 400);
}

INSTANTIATE_TEST_SUITE_P(Engines, CollectionFrontTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace collection

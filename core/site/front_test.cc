// The site routes through the service's own modules on loopback HTTP: who may write, and
// the reads without a token.
#include <gtest/gtest.h>

#include "lib/redis/factory.h"
#include "core/app/front_test_fixture.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace site {
namespace {

// The setup runs in a fixed order: connections first, then the tables, then the two users, and
// Serve last, so that the served modules start on a database that is ready.
class SiteFrontTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    // Without a client_, or without a redis_ after ConnectRedis, the setup stops before any table
    // is made or module served.
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole()});
    // The two callers differ in isSuper: adm has it and may write, u1 is a stored user without it.
    SaveDocs(entity::UserSchema(), {R"({"id":"adm","name":"adm","isSuper":true})", R"({"id":"u1","name":"u1"})"});
    Serve({"路由", "角色存储", "用户存储", "站点"});
  }
};

TEST_P(SiteFrontTest, WritersAndReaders) {
  // The empty text is a request without a user. Both get 401 even for the id "x", which no site
  // has, so the caller is judged before the site is looked up.
  for (const std::string& user : {std::string(), std::string("u1")}) {
    SCOPED_TRACE("as '" + user + "'");
    EXPECT_EQ(Call("POST", "/core/site", R"({"name":"n"})", user).status, 401);
    EXPECT_EQ(Call("PUT", "/core/site/x", R"({"name":"n"})", user).status, 401);
    EXPECT_EQ(Call("PATCH", "/core/site/x", R"({"name":"n"})", user).status, 401);
    EXPECT_EQ(Call("DELETE", "/core/site/x", "", user).status, 401);
  }
  const auto created = Call("POST", "/core/site", R"({"name":"n","settings":{"a":1}})", "adm");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id(json::Parse(created.body).at("InsertedID").as_string());
  ASSERT_EQ(Call("PATCH", "/core/site/" + id, R"({"settings.b":2})", "adm").status, 200);
  // The site was created with {"a":1}; after the change of "settings.b" only {"b":2} is left, so
  // the stored settings are replaced, not merged.
  const auto read = Call("GET", "/core/site/" + id, "", "");
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(json::Parse(read.body).at("settings"), json::Parse(R"({"b":2})")) << "a dotted key sets the nested path";
  const auto list = Call("GET", "/core/site", "", "");
  EXPECT_EQ(list.status, 200);
  // No count was asked for, so the header says 0 although the body lists one site. That single
  // site also shows that the refused POSTs stored nothing.
  EXPECT_EQ(list.Header("count"), "0");
  EXPECT_EQ(json::Parse(list.body).as_array().size(), 1u);
  EXPECT_EQ(Call("DELETE", "/core/site/" + id, "", "adm").status, 200);
  EXPECT_EQ(Call("DELETE", "/core/site/" + id, "", "adm").status, 400);
}

INSTANTIATE_TEST_SUITE_P(Engines, SiteFrontTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace site

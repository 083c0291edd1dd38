// The collections' routes through the service's own modules on loopback HTTP: who may
// write, which reads take a token, and how a PATCH body is read.
#include <gtest/gtest.h>

#include "lib/redis/factory.h"
#include "core/app/front_test_fixture.h"
#include "core/collection/kinds/description.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"

namespace collection {
namespace {

// Serves the collection routes with two known callers: "adm", a super user whose writes pass, and
// "u1", an ordinary user who may only read.
class CollectionFrontTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    // The database and Redis clients can each be left unset; the set-up then stops before anything
    // uses them.
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole()});
    SaveDocs(entity::UserSchema(), {R"({"id":"adm","name":"adm","isSuper":true})", R"({"id":"u1","name":"u1"})"});
    Serve({"路由", "角色存储", "用户存储", "配置集合"});
  }
};

// Runs the same checks over every description in All(), so a collection added to that list is
// tested without a change here.
TEST_P(CollectionFrontTest, WritersAndReaders) {
  for (const Description* d : All()) {
    SCOPED_TRACE(d->group);
    const std::string group = "/core" + d->group;
    // Translations keep their code and name inside "basic"; the others are named by a plain
    // "name".
    const std::string body = d == &Translations() ? R"({"basic":{"code":"c","name":"n"}})" : R"({"name":"n"})";
    const bool tree = d == &TreeStructures();
    // An ordinary user's writes and any write without a token change nothing.
    for (const std::string& user : {std::string(), std::string("u1")}) {
      EXPECT_EQ(Call("POST", group, body, user).status, 401);
      // No record was created as "x". The answer is 401 all the same, because the caller is
      // checked before the record is looked up.
      EXPECT_EQ(Call("PUT", group + "/x", body, user).status, 401);
      EXPECT_EQ(Call("PATCH", group + "/x", body, user).status, 401);
      EXPECT_EQ(Call("DELETE", group + "/x", "", user).status, 401);
    }
    const auto created = Call("POST", group, body, "adm");
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id(json::Parse(created.body).at("InsertedID").as_string());

    const auto list = Call("GET", group, "", "");
    EXPECT_EQ(list.status, tree ? 401 : 200) << "tree structures take a token on every route";
    EXPECT_EQ(Call("GET", group + "/" + id, "", "").status, tree ? 401 : 200);
    const auto read = Call("GET", group + "/" + id, "", "u1");
    EXPECT_EQ(read.status, 200) << read.body;
    // The request gives no query options, and the header is expected to be "0" although the record
    // just created is stored.
    EXPECT_EQ(Call("GET", group, "", "u1").Header("count"), "0");
    EXPECT_EQ(Call("DELETE", group + "/" + id, "", "adm").status, 200);
  }
}

// Sends the same dotted body to a collection that merges such keys and to one that does not.
TEST_P(CollectionFrontTest, DottedKeysOfAPatchBody) {
  const auto theme = Call("POST", "/core/theme", R"({"name":"t","config":{"a":1}})", "adm");
  const std::string theme_id(json::Parse(theme.body).at("InsertedID").as_string());
  ASSERT_EQ(Call("PATCH", "/core/theme/" + theme_id, R"({"config.color":"red"})", "adm").status, 200);
  // The dotted key becomes {"config":{"color":"red"}} before the write, and that object replaces
  // the stored config as a whole, so "a" is gone.
  EXPECT_EQ(json::Parse(Call("GET", "/core/theme/" + theme_id, "", "").body).at("config"),
            json::Parse(R"({"color":"red"})"));

  const auto style = Call("POST", "/core/style", R"({"name":"s","config":{"a":1}})", "adm");
  const std::string style_id(json::Parse(style.body).at("InsertedID").as_string());
  ASSERT_EQ(Call("PATCH", "/core/style/" + style_id, R"({"config.color":"red"})", "adm").status, 200);
  // Unmerged, "config.color" is no key of the record and drops out, so the PATCH answers 200 and
  // leaves the config as it was.
  EXPECT_EQ(json::Parse(Call("GET", "/core/style/" + style_id, "", "").body).at("config"), json::Parse(R"({"a":1})"))
      << "a style reads its body as it stands";
  // A body that is not an object is refused even for a caller who may write.
  EXPECT_EQ(Call("POST", "/core/style", "[1]", "adm").status, 400);
}

INSTANTIATE_TEST_SUITE_P(Engines, CollectionFrontTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace collection

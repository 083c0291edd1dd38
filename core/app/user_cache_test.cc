// The user cache of the caches module after a user write through the start order's own
// modules: the user routes' change or deletion drops the user from the Redis user cache,
// which the warning people and the record reads' enrichment read.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/frame/module/access.h"
#include "core/app/modules.h"
#include "core/router/router.h"
#include "core/router/test_support.h"
#include "lib/auth/token_authority.h"
#include "lib/cache/caches.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/db/factory.h"
#include "lib/entity/kinds.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/test_server.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"
#include "platform/client/client.h"
#include "platform/client/test_doubles.h"

namespace app {
namespace {

// Fixture that serves the user routes over HTTP from modules built in start order, once for each
// database engine of the instantiation. EngineTest supplies client_, c_ and project_; Redis is a
// running server found through CORE_TEST_REDIS. The modules and the test's own helpers share one
// database client and one Redis client through graph_.
class UserCacheTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Without a database client nothing below is built, so graph_ and http_ stay null; TearDown
    // therefore tests graph_ before it touches Redis.
    if (!client_) return;
    std::string redis;
    REQUIRE_SERVER(redis, "CORE_TEST_REDIS");
    auto settings = std::make_shared<config::Config>();
    settings->app.root.user_name = "root";
    graph_ = std::make_unique<frame::Graph>(settings);
    // The stores, the token authority and the platform client go into the graph before
    // BuildModules, because modules take what they need from it while they are being built.
    graph_->db = client_;
    graph_->redis = redisdb::NewClient(redisdb::testing::SingleNode(redis));
    auth::Options o;
    o.signing_key = "served-user-cache-key";
    tokens_ = std::make_shared<auth::JWTAuth>(nullptr, o);
    graph_->token_authority = tokens_;
    // The caches module builds the platform reads; no call reaches them here.
    graph_->Offer(std::make_shared<platform::client::Client>(platform::client::Config{}, registry_));
    static const std::set<std::string> kUsed = {"路由", "设置", "操作日志写入", "画面存储", "系统变量存储", "模型存储", "数据权限存储", "角色存储",
                                                "部门存储", "部门记录读取", "用户存储", "系统变量", "角色", "部门", "缓存",
                                                "数据权限", "操作日志", "用户"};
    modules_ = frame::BuildModules(StartOrderOf(kUsed), *graph_, cleanup_);
    // Both checks let every request through, so the outcome of a call rests on the user routes and
    // not on the rules for callers.
    graph_->router->SetAccessCheck(std::make_shared<frame::PassEveryCaller>());
    graph_->router->SetRequestCheck(router::PassEveryRequest);
    RegisterRoutes(modules_, *graph_->router);
    http::Settings hs;
    hs.server_name = "core";
    hs.run_mode = "debug";
    http_ = std::make_unique<http_test::EngineServer>(http::BuildEngine(hs, http::Http{graph_->router, {}}, nullptr));

    // The tables must exist before CachedUser saves a row and before a route reaches the user's
    // role, department and log tables.
    client_->CreateDB(project_);
    for (const entity::Schema* kind : {&entity::UserSchema(), &entity::RoleSchema(), &entity::UserRole(),
                                       &entity::UserDept(), &entity::DeptSchema(), &entity::LogSchema()}) {
      client_->UpdateTable(c_, project_, kind->TableName(), kind->Table());
    }
  }

  // The Redis keys go first, while graph_ still holds the client that deletes them; the pattern
  // covers the hash "<project>:user". Then the server goes before the modules whose routes it
  // serves, and the graph outlives both the modules and the cleanup steps.
  void TearDown() override {
    if (graph_ && graph_->redis) redisdb::testing::DeleteKeys(*graph_->redis, project_ + ":*");
    http_.reset();
    modules_.clear();
    cleanup_.Run();
    graph_.reset();
    EngineTest::TearDown();
  }

  // The user stored, and cached as the caches module keeps it.
  void CachedUser(const std::string& id) {
    const json::object doc{{"id", id}, {"name", "n-" + id}};
    std::vector<db::Record> rows{{entity::UserSchema().ToEntity(doc), &entity::UserSchema().Table()}};
    client_->Save(c_, project_, "user", &rows);
    // The entry is written through the caches module instead of straight to Redis, so its key and
    // form are the module's own; for "u0" the cached name is "n-u0".
    graph_->Use<cache::Caches>()->users->Set(c_, project_, "user", id, doc);
  }
  // Asks Redis directly, so that no copy the caches module might hold elsewhere can answer in its
  // place.
  bool InRedis(const std::string& id) { return graph_->redis->HGet(project_ + ":user", id).has_value(); }

  http_test::Reply Call(const std::string& method, const std::string& path, std::string body) {
    http_test::Options o;
    // The header and the token name the same project, and the token is signed by the authority
    // that the graph holds.
    o.headers = {"x-request-project: " + project_, "Content-Type: application/json",
                 "Authorization: Bearer " + tokens_->GenerateToken({"project"}, project_, "root").GetAccessToken()};
    o.body = std::move(body);
    return http_test::Fetch(method, http_->Url(path), o);
  }

  platform::client::testing::MemoryRegistry registry_;
  std::shared_ptr<auth::JWTAuth> tokens_;
  std::unique_ptr<frame::Graph> graph_;
  CleanupChain cleanup_;
  std::vector<std::shared_ptr<frame::Module>> modules_;
  std::unique_ptr<http_test::EngineServer> http_;
};

TEST_P(UserCacheTest, AChangedOrDeletedUserLeavesTheRedisUserCache) {
  struct Case {
    const char* what;
    std::string method, body;
  };
  const Case cases[] = {
      {"a change", "PATCH", R"({"email":"e@x"})"},
      {"a replacement", "PUT", R"({"name":"renamed"})"},
      {"a deletion", "DELETE", ""},
  };
  int n = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    // Each case gets its own user, u0, u1 and u2, so what one case does to its row or cache entry
    // cannot decide the result of the next.
    const std::string id = "u" + std::to_string(n++);
    CachedUser(id);
    // Proves that the entry was there before the write; without this, the final check would also
    // pass for a user who was never cached.
    ASSERT_TRUE(InRedis(id));
    const auto r = Call(tc.method, "/core/user/" + id, tc.body);
    // A refused or failed write stops the test here, with the reply's body as the message, before
    // the cache is judged.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(InRedis(id));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, UserCacheTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres),
                         db::testing::EngineName);

}  // namespace
}  // namespace app

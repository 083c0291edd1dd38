/*
 * Checks LoginLimit against a running Redis by writing through one side and reading through the
 * other: maps stored by TriggerUpdate are read back as raw hash fields, and raw fields set by the
 * test are read through Get and GetUserInfo. The steps build on each other under one project name.
 */
#include "core/auth/login_limit_store.h"

#include <gtest/gtest.h>

#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace auth::store {
namespace {

TEST(LoginLimitStore, StoredForms) {
  std::string addr;
  REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
  auto redis = redisdb::NewClient(redisdb::testing::SingleNode(addr));
  const std::string project = redisdb::testing::TestKey("p");
  const LoginLimit limits(redis);

  EXPECT_EQ(limits.GetByDB(LimitFamily::kFront, project, "u1"), "{}");
  EXPECT_TRUE(limits.Get(LimitFamily::kFront, project, "u1").empty());

  // The entries are given with fp-b first, but LimitMap sorts its keys, so the stored text below
  // starts with fp-a.
  limits.TriggerUpdate(LimitFamily::kFront, project, "u1", {{"fp-b|agent", 1700000100}, {"fp-a|agent", 1700000000}});
  limits.TriggerUpdate(LimitFamily::kAdmin, project, "u1", {});
  limits.TriggerUpdate(LimitFamily::kRole, project, "r1", {{"u1", 1700000000}});
  // The hashes and JSON texts as every instance reads them.
  EXPECT_EQ(redis->HGet(project + ":loginIPCache", "u1"),
            std::optional<std::string>(R"({"fp-a|agent":1700000000,"fp-b|agent":1700000100})"));
  EXPECT_EQ(redis->HGet(project + ":loginIPCacheAdmin", "u1"), std::optional<std::string>("{}"))
      << "an empty map keeps its field";
  EXPECT_EQ(redis->HGet(project + ":loginRoleCache", "r1"), std::optional<std::string>(R"({"u1":1700000000})"));
  EXPECT_EQ(limits.Get(LimitFamily::kRole, project, "r1"), (LimitMap{{"u1", 1700000000}}));
  EXPECT_EQ(limits.Get(LimitFamily::kFront, project, "u1").size(), 2u) << "the consoles are independent";

  // Written past TriggerUpdate, which can only store objects; valid JSON of the wrong shape must
  // throw and not read as an empty map.
  redis->HSet(project + ":loginIPCache", redisdb::FieldValues{{"bad", "[1]"}});
  EXPECT_THROW(limits.Get(LimitFamily::kFront, project, "bad"), std::exception);

  // Must run before the login hash is filled for u1 just below.
  EXPECT_THROW(limits.GetUserInfo(project, "u1"), redisdb::NilError) << "never logged in";
  // The expiry is a whole number in the text, which shows that GetUserInfo itself turns it into a
  // double.
  redis->HSet(project + "/login", redisdb::FieldValues{{"u1", R"({"userId":"u1","expiresAt":1700000000})"}});
  const json::object info = limits.GetUserInfo(project, "u1");
  ASSERT_TRUE(info.at("expiresAt").is_double());
  EXPECT_EQ(info.at("expiresAt").as_double(), 1700000000.0);

  redis->Del({project + ":loginIPCache", project + ":loginIPCacheAdmin", project + ":loginRoleCache", project + "/login"});
}

}  // namespace
}  // namespace auth::store

#include "lib/redis/client.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace redisdb {
namespace {

using testing::SingleNode;
using testing::TestKey;

settings::RateLimiter Limiter(bool enable, int64_t db) {
  settings::RateLimiter l;
  l.enable = enable;
  l.count = 10;
  l.redis_db = db;
  return l;
}

TEST(RedisRingTest, DisabledLimiterHasNoRing) {
  EXPECT_EQ(NewRing(Limiter(false, 0), SingleNode("127.0.0.1:1")), nullptr);
}

TEST(RedisRingTest, ShardsAreNamedByPositionAndPickedTheSameEverywhere) {
  settings::Redis config{"", {"127.0.0.1:1", "127.0.0.1:2"}, "", 0};
  auto ring = NewRing(Limiter(true, 0), config);  // the servers are not contacted here
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring->kind(), Client::Kind::kRing);
  EXPECT_EQ(ring->ShardNames(), (std::vector<std::string>{"0", "1"}));

  // Another process naming the same shards sends every key to the same server, and the
  // keys spread over both.
  auto other = NewRing(Limiter(true, 0), config);
  std::set<std::string> used;
  for (int i = 0; i < 100; ++i) {
    std::string key = "rate:project" + std::to_string(i) + ":rate";
    EXPECT_EQ(ring->ShardOf(key), other->ShardOf(key)) << key;
    used.insert(ring->ShardOf(key));
  }
  EXPECT_EQ(used.size(), 2u);
  EXPECT_EQ(ring->ShardOf("{p1}a"), ring->ShardOf("{p1}b"));  // a hash tag keeps keys together

  EXPECT_THROW(ring->Get("k"), Error);  // unreachable: fails at use
}

TEST(RedisRingTest, RunsScriptsOnTheLimitersDatabase) {
  std::string server;
  REQUIRE_SERVER(server, "CORE_TEST_REDIS");
  settings::Redis config{"", {server, server}, "", 0};
  auto ring = NewRing(Limiter(true, 5), config);
  auto db0 = NewClient(SingleNode(server));

  Script counter("return redis.call('INCR', KEYS[1])");
  ring->Do({"SCRIPT", "FLUSH"});
  EXPECT_EQ(ring->Run(counter, {TestKey("n")}).integer, 1);
  EXPECT_EQ(ring->Run(counter, {TestKey("n")}).integer, 2);
  EXPECT_EQ(ring->Get(TestKey("n")), "2");
  EXPECT_EQ(db0->Get(TestKey("n")), std::nullopt);  // another database

  ring->Del({TestKey("n")});
  EXPECT_EQ(ring->Get(TestKey("n")), std::nullopt);
}

}  // namespace
}  // namespace redisdb

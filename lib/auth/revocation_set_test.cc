// The revocation set on a real Redis with two service instances: a token revoked on one
// is refused by the other on its next check; while the subscription is down the checks
// ask Redis; after a Redis restart the set is live again; an entry goes at its end time.
#include "lib/auth/revocation_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/auth/factory.h"
#include "lib/auth/mirror_test_support.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/own_redis_test_support.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace auth {
namespace {

using namespace std::chrono_literals;

using mirror_testing::WaitFor;

// One service instance: its own Redis client, revocation set and token authority.
struct Instance {
  Instance(const std::string& addr, const std::string& prefix, util::timex::Clock clock = util::timex::SystemNow) {
    redis = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    set = std::make_shared<RevocationSet>(std::make_shared<RedisStore>(redis, prefix, clock),
                                          redisdb::ParseAddress(addr), redisdb::NodeOptions{}, clock);
    settings::JWTAuth jwt;
    jwt.signing_key = "revocation-test-key";
    jwt.redis_prefix = prefix;
    auth = NewAuthWithBlacklist(set, jwt, clock);
  }
  ~Instance() {
    set->Stop();
    redis->Close();
  }
  std::shared_ptr<redisdb::Client> redis;
  std::shared_ptr<RevocationSet> set;
  std::shared_ptr<JWTAuth> auth;
};

int64_t CodeOfCheck(const Instance& i, const std::string& token) { return mirror_testing::CheckCode(*i.auth, token); }

class RevocationSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(server_, "CORE_TEST_REDIS");
    prefix_ = redisdb::testing::TestKey("blacklist") + ":";
  }
  // The revoked tokens outlive the test; a repeated run starts from an empty blacklist.
  void TearDown() override {
    if (!server_.empty()) {
      redisdb::testing::DeleteKeys(*redisdb::NewClient(redisdb::testing::SingleNode(server_)), prefix_ + "*");
    }
  }
  std::string server_, prefix_;
};

TEST_F(RevocationSetTest, RevokedOnOneInstanceIsRefusedOnTheOtherAtOnce) {
  Instance a(server_, prefix_), b(server_, prefix_);
  ASSERT_TRUE(WaitFor([&] { return a.set->live() && b.set->live(); }));
  for (int i = 0; i < 20; ++i) {
    const std::string token = a.auth->GenerateToken({"project"}, "p1", "user" + std::to_string(i)).GetAccessToken();
    // The first round's check passes through an empty set, which answers without its lock;
    // the revocation must still be seen by the next check.
    if (i == 0) {
      ASSERT_EQ(b.set->size(), 0u);
    }
    ASSERT_EQ(CodeOfCheck(b, token), 0);
    a.auth->DestroyToken(token);
    EXPECT_EQ(CodeOfCheck(b, token), 100010002) << "round " << i;
    EXPECT_EQ(CodeOfCheck(a, token), 100010002);
  }
  // The keys other services read stay as they were: prefix + token, living with the token.
  const std::string token = a.auth->GenerateToken({"project"}, "p1", "keys").GetAccessToken();
  a.auth->DestroyToken(token);
  const redisdb::Reply ttl = a.redis->Do({"PTTL", prefix_ + token});
  EXPECT_GT(ttl.integer, 7000 * 1000 - 10000);
}

TEST_F(RevocationSetTest, LoadedAtStartAndCheckedInRedisWhileTheSubscriptionIsDown) {
  // A server of its own: cutting the shared server's subscriptions would cut those of the
  // tests running beside this one.
  redisdb::testing::OwnRedis server;
  ASSERT_TRUE(server.WaitReady());
  Instance a(server.address(), prefix_);
  const std::string before = a.auth->GenerateToken({"project"}, "p1", "before").GetAccessToken();
  a.auth->DestroyToken(before);
  Instance b(server.address(), prefix_);
  EXPECT_EQ(CodeOfCheck(b, before), 100010002);  // before its subscription: asked Redis
  ASSERT_TRUE(WaitFor([&] { return b.set->live(); }));
  EXPECT_EQ(CodeOfCheck(b, before), 100010002);  // loaded by the scan
  EXPECT_GE(b.set->size(), 1u);

  // Cut every subscription; a revocation while they are down reaches no set.
  a.redis->Do({"CLIENT", "KILL", "TYPE", "pubsub"});
  ASSERT_TRUE(WaitFor([&] { return !b.set->live(); }));
  const std::string during = a.auth->GenerateToken({"project"}, "p1", "during").GetAccessToken();
  a.auth->DestroyToken(during);
  EXPECT_EQ(CodeOfCheck(b, during), 100010002);  // the fallback
  ASSERT_TRUE(WaitFor([&] { return b.set->live(); }));
  EXPECT_EQ(CodeOfCheck(b, during), 100010002);  // loaded again after the reconnect
  const std::string fresh = a.auth->GenerateToken({"project"}, "p1", "fresh").GetAccessToken();
  EXPECT_EQ(CodeOfCheck(b, fresh), 0);
}

TEST_F(RevocationSetTest, EntryGoesAtItsEndTime) {
  std::atomic<int64_t> offset_ms{0};
  util::timex::Clock clock = [&] { return util::timex::SystemNow() + std::chrono::milliseconds(offset_ms.load()); };
  Instance a(server_, prefix_, clock);
  ASSERT_TRUE(WaitFor([&] { return a.set->live(); }));
  const size_t held = a.set->size();
  a.set->Set("x.y.z", 2s);
  EXPECT_TRUE(a.set->Check("x.y.z"));
  EXPECT_EQ(a.set->size(), held + 1);
  offset_ms = 3000;
  ASSERT_TRUE(WaitFor([&] { return a.set->current(); }));  // the channel's copy handed over too
  EXPECT_FALSE(a.set->Check("x.y.z"));
  EXPECT_EQ(a.set->size(), held);
}

TEST(RevocationSetRestart, LiveAgainAfterRedisComesBack) {
  std::string unused;
  REQUIRE_SERVER(unused, "CORE_TEST_REDIS");  // the suite's servers are there, redis-server with them
  redisdb::testing::OwnRedis server;
  ASSERT_TRUE(server.WaitReady());
  Instance a(server.address(), "bl:"), b(server.address(), "bl:");
  ASSERT_TRUE(WaitFor([&] { return a.set->live() && b.set->live(); }));
  const std::string token = a.auth->GenerateToken({"project"}, "p1", "u").GetAccessToken();
  a.auth->DestroyToken(token);
  EXPECT_EQ(CodeOfCheck(b, token), 100010002);

  server.Stop();
  ASSERT_TRUE(WaitFor([&] { return !b.set->live(); }));
  EXPECT_EQ(CodeOfCheck(b, token), 100010003);  // the blacklist cannot be read
  server.Start();
  ASSERT_TRUE(WaitFor([&] { return a.set->live() && b.set->live(); }, 30s));
  // The restarted server lost its keys; the set still holds what it was told.
  EXPECT_EQ(CodeOfCheck(b, token), 100010002);
  const std::string later = a.auth->GenerateToken({"project"}, "p1", "v").GetAccessToken();
  a.auth->DestroyToken(later);
  EXPECT_EQ(CodeOfCheck(b, later), 100010002);
}

}  // namespace
}  // namespace auth

// The token authority as the service builds it (NewMirroredAuth), on a Redis server of the
// test's own with two service instances: the blacklist and the session marks ride one
// subscription per instance, and a check answers both from memory as of one look at it,
// yet still refuses at once what the other instance revoked or ended, check after check on
// the same thread; with the subscription cut it asks Redis for both.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "lib/auth/factory.h"
#include "lib/auth/mirror_test_support.h"
#include "lib/auth/session_marks.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/own_redis_test_support.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace auth {
namespace {

using namespace std::chrono_literals;

using mirror_testing::WaitFor;

struct MirroredInstance {
  explicit MirroredInstance(const std::string& addr) {
    redis = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    settings::JWTAuth jwt;
    jwt.signing_key = "mirrored-auth-test-key";
    jwt.redis_prefix = "bl:";
    mirrored = NewMirroredAuth(redis, jwt, redisdb::ParseAddress(addr), {});
  }
  ~MirroredInstance() {
    mirrored.stop();
    redis->Close();
  }
  int64_t CodeOf(const std::string& token) const { return mirror_testing::CheckCode(*mirrored.auth, token); }
  std::string Issue(const std::string& user) const {
    return mirrored.auth->GenerateToken({"project"}, "p1", user).GetAccessToken();
  }
  std::shared_ptr<redisdb::Client> redis;
  MirroredAuth mirrored;
};

size_t SubscribedConnections(redisdb::Client& redis) {
  std::istringstream lines(redis.Do({"CLIENT", "LIST", "TYPE", "pubsub"}).str);
  size_t n = 0;
  for (std::string line; std::getline(lines, line);) n += !line.empty();
  return n;
}

TEST(MirroredAuth, OneSubscriptionRefusesAtOnceWhatTheOtherInstanceRevokedOrEnded) {
  std::string unused;
  REQUIRE_SERVER(unused, "CORE_TEST_REDIS");  // the suite's servers are there, redis-server with them
  redisdb::testing::OwnRedis server;
  ASSERT_TRUE(server.WaitReady());
  MirroredInstance a(server.address()), b(server.address());
  ASSERT_TRUE(WaitFor([&] { return a.mirrored.current() && b.mirrored.current(); }));
  EXPECT_EQ(SubscribedConnections(*a.redis), 2u);

  for (int i = 0; i < 20; ++i) {
    const std::string user = "user" + std::to_string(i);
    const std::string ended = a.Issue(user);
    ASSERT_EQ(b.CodeOf(ended), 0);
    ASSERT_EQ(b.CodeOf(ended), 0);  // the mark now held in memory
    std::this_thread::sleep_for(2ms);  // the mark is a later millisecond than the token
    SessionMarks(a.redis).EndSessions("p1", user);
    EXPECT_EQ(b.CodeOf(ended), 100010002) << "round " << i;

    std::this_thread::sleep_for(2ms);
    const std::string revoked = a.Issue(user);
    ASSERT_EQ(b.CodeOf(revoked), 0);
    a.mirrored.auth->DestroyToken(revoked);
    EXPECT_EQ(b.CodeOf(revoked), 100010002) << "round " << i;
  }
  // The subscription stayed up through the rounds: current again once the last notice is read
  // (right after it the feed may still be reading it).
  EXPECT_TRUE(WaitFor([&] { return b.mirrored.current(); }));

  // Cut the subscriptions: what happens while they are down reaches neither mirror.
  const std::string held = a.Issue("held");
  ASSERT_EQ(b.CodeOf(held), 0);
  a.redis->Do({"CLIENT", "KILL", "TYPE", "pubsub"});
  ASSERT_TRUE(WaitFor([&] { return !b.mirrored.current(); }));
  std::this_thread::sleep_for(2ms);
  SessionMarks(a.redis).EndSessions("p1", "held");
  const std::string revoked = a.Issue("other");
  a.mirrored.auth->DestroyToken(revoked);
  EXPECT_EQ(b.CodeOf(held), 100010002);  // asked Redis
  EXPECT_EQ(b.CodeOf(revoked), 100010002);
  ASSERT_TRUE(WaitFor([&] { return b.mirrored.current(); }));
  EXPECT_EQ(b.CodeOf(held), 100010002);  // loaded or forgotten at the reconnect
  EXPECT_EQ(b.CodeOf(revoked), 100010002);
  EXPECT_EQ(b.CodeOf(a.Issue("fresh")), 0);
}

}  // namespace
}  // namespace auth

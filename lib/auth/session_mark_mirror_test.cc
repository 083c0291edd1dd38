// The session marks answered from memory, on a real Redis with two service instances: a
// user's sessions ended on one instance end on the other at its next check, though it
// held the user's mark; while the subscription is down the checks ask Redis; an
// announcement that races a read from Redis does not leave the old mark behind.
#include "lib/auth/session_mark_mirror.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

// One service instance: its own Redis client, session mirror and token authority (no
// blacklist, so only the marks decide).
struct MarksInstance {
  explicit MarksInstance(const std::string& addr) {
    redis = redisdb::NewClient(redisdb::testing::SingleNode(addr));
    marks = std::make_shared<SessionMarkMirror>(redis, redisdb::ParseAddress(addr), redisdb::NodeOptions{});
    settings::JWTAuth jwt;
    jwt.signing_key = "session-mirror-test-key";
    auth = NewAuthWithBlacklist(nullptr, jwt, util::timex::SystemNow, marks);
  }
  ~MarksInstance() {
    marks->Stop();
    redis->Close();
  }
  int64_t CodeOf(const std::string& token) const { return mirror_testing::CheckCode(*auth, token); }
  std::shared_ptr<redisdb::Client> redis;
  std::shared_ptr<SessionMarkMirror> marks;
  std::shared_ptr<JWTAuth> auth;
};

class SessionMarkMirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(server_, "CORE_TEST_REDIS");
    project_ = redisdb::testing::TestKey("marks");
  }
  void TearDown() override {
    if (!server_.empty()) redisdb::NewClient(redisdb::testing::SingleNode(server_))->Del({project_ + ":loginValidFrom"});
  }
  std::string server_, project_;
};

TEST_F(SessionMarkMirrorTest, EndedOnOneInstanceRefusedOnTheOtherAtOnce) {
  MarksInstance a(server_), b(server_);
  ASSERT_TRUE(WaitFor([&] { return a.marks->current() && b.marks->current(); }));
  // Rounds in which b answered from memory (other suites may cut the subscriptions of the
  // shared server now and then; b then asks Redis, which answers the same).
  // A round waits for b's subscription to be current again, and the rounds go on past 20
  // until one was held.
  int held = 0;
  for (int i = 0; i < 20 || (held == 0 && i < 200); ++i) {
    WaitFor([&] { return b.marks->current(); });
    const std::string user = "user" + std::to_string(i);
    const std::string token = a.auth->GenerateToken({"project"}, project_, user).GetAccessToken();
    ASSERT_EQ(b.CodeOf(token), 0);
    ASSERT_EQ(b.CodeOf(token), 0);  // now held in memory
    if (b.marks->size() > 0) ++held;
    std::this_thread::sleep_for(2ms);  // the mark is a later millisecond than the token
    a.marks->EndSessions(project_, user);
    EXPECT_EQ(b.CodeOf(token), 100010002) << "round " << i;
    EXPECT_EQ(a.CodeOf(token), 100010002);
    // A token issued after the end passes again.
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(b.CodeOf(a.auth->GenerateToken({"project"}, project_, user).GetAccessToken()), 0);
  }
  EXPECT_GT(held, 0);
  // The plain marks, as other code ends sessions, reach the mirrors as well.
  const std::string token = a.auth->GenerateToken({"project"}, project_, "plain").GetAccessToken();
  ASSERT_EQ(b.CodeOf(token), 0);
  std::this_thread::sleep_for(2ms);
  SessionMarks(a.redis).EndSessions(project_, "plain");
  EXPECT_EQ(b.CodeOf(token), 100010002);
}

TEST_F(SessionMarkMirrorTest, AsksRedisWhileTheSubscriptionIsDown) {
  // A server of its own: cutting the shared server's subscriptions would cut those of the
  // tests running beside this one.
  redisdb::testing::OwnRedis server;
  ASSERT_TRUE(server.WaitReady());
  MarksInstance a(server.address()), b(server.address());
  const std::string token = a.auth->GenerateToken({"project"}, project_, "u").GetAccessToken();
  EXPECT_EQ(b.CodeOf(token), 0);  // most likely before the subscription: asked Redis
  // Held in memory.
  ASSERT_TRUE(WaitFor([&] { return b.CodeOf(token) == 0 && b.marks->current() && b.marks->size() == 1; }));

  // Cut every subscription; an end of sessions while they are down reaches no mirror.
  a.redis->Do({"CLIENT", "KILL", "TYPE", "pubsub"});
  ASSERT_TRUE(WaitFor([&] { return !b.marks->current(); }));
  std::this_thread::sleep_for(2ms);
  SessionMarks(a.redis).EndSessions(project_, "u");
  EXPECT_EQ(b.CodeOf(token), 100010002);  // the fallback
  ASSERT_TRUE(WaitFor([&] { return b.marks->current(); }));
  EXPECT_EQ(b.CodeOf(token), 100010002);  // what was held before the loss is gone
}

TEST_F(SessionMarkMirrorTest, ReadThatRacesAnAnnouncementIsNotKept) {
  MarksInstance b(server_);
  ASSERT_TRUE(WaitFor([&] { return b.marks->current(); }));
  // Marks changing under the reads of several threads: whatever a read held, the mark
  // read after the last change is the last one written.
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) b.marks->ValidFrom(project_, "racer");
    });
  }
  std::shared_ptr<redisdb::Client> writer = redisdb::NewClient(redisdb::testing::SingleNode(server_));
  for (int i = 0; i < 200; ++i) SessionMarks(writer).EndSessions(project_, "racer");
  stop = true;
  for (auto& t : readers) t.join();
  const std::optional<std::string> stored = writer->HGet(project_ + ":loginValidFrom", "racer");
  ASSERT_TRUE(stored);
  ASSERT_TRUE(WaitFor([&] { return b.marks->current(); }));
  EXPECT_EQ(b.marks->ValidFrom(project_, "racer"), std::stoll(*stored));
  writer->Close();
}

}  // namespace
}  // namespace auth

#include "lib/redis/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>


#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace redisdb {
namespace {

using testing::ErrorOf;
using testing::OnExit;
using testing::TestKey;
using ::testing::HasSubstr;

TEST(RedisConnectionTest, TimedOutConnectionIsNotReused) {
  std::string server;
  REQUIRE_SERVER(server, "CORE_TEST_REDIS");
  // A timeout that a loaded machine's round trip keeps, short enough to wait for once.
  NodePool pool(ParseAddress(server), NodeOptions{"", 0, 1, std::chrono::seconds(3)});
  NodePool other(ParseAddress(server), NodeOptions{"", 0, 1, std::chrono::seconds(10)});
  const std::string list = TestKey("list");
  OnExit drop([&] { other.RoundTrip(Args{"DEL", list}); });

  // BLPOP waits until an element comes, long after the client gave up on it.
  EXPECT_THAT(ErrorOf([&] { pool.RoundTrip(Args{"BLPOP", list, "0"}); }), HasSubstr("redis:"));
  // The element comes: a connection still waiting in that BLPOP has its late reply now.
  other.RoundTrip(Args{"RPUSH", list, "late"});
  // Reusing that connection would read the late reply of BLPOP as the answer here.
  Reply r = pool.RoundTrip(Args{"ECHO", "fresh"});
  EXPECT_EQ(r.type, Reply::Type::kString);
  EXPECT_EQ(r.str, "fresh");
}

TEST(RedisConnectionTest, SelectsTheDatabaseOnEveryConnection) {
  std::string server;
  REQUIRE_SERVER(server, "CORE_TEST_REDIS");
  NodePool pool(ParseAddress(server), NodeOptions{"", 7, 2, std::chrono::seconds(2)});
  std::vector<Reply> replies = pool.RoundTrip(std::vector<Args>{{"CLIENT", "INFO"}, {"PING"}});
  EXPECT_THAT(replies[0].str, HasSubstr(" db=7 "));
  EXPECT_EQ(replies[1].str, "PONG");

  NodePool bad_db(ParseAddress(server), NodeOptions{"", 100000, 1, std::chrono::seconds(2)});
  EXPECT_THAT(ErrorOf([&] { bad_db.RoundTrip(Args{"PING"}); }), HasSubstr("DB index is out of range"));
}

}  // namespace
}  // namespace redisdb

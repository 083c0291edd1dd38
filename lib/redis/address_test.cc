/*
 * Checks address parsing against accepted and refused texts, and the choice of a command's routing
 * key from its arguments alone. Neither test needs a server.
 */
#include "lib/redis/address.h"

#include <gtest/gtest.h>

#include "lib/redis/command.h"
#include "lib/redis/reply.h"

namespace redisdb {
namespace {

TEST(RedisAddressTest, ParsesHostAndPort) {
  struct Case {
    const char* text;
    std::string host;
    int port;
  };
  const Case good[] = {
      {"127.0.0.1:6379", "127.0.0.1", 6379},
      {"localhost:1", "localhost", 1},
      {"[::1]:7000", "::1", 7000},
      {"redis.example:65535", "redis.example", 65535},
  };
  for (const Case& c : good) {
    Address a = ParseAddress(c.text);
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
    EXPECT_EQ(a.ToString(), c.text);
  }
  // The ports just outside the range, an IPv6 host without brackets and brackets around nothing
  // are among the refused texts.
  for (const char* bad : {"", "localhost", ":6379", "host:", "host:0", "host:65536", "host:12ab", "::1:6379", "[]:1"}) {
    EXPECT_THROW(ParseAddress(bad), Error) << bad;
  }
}

TEST(RedisCommandTest, FindsTheRoutingKey) {
  struct Case {
    Args args;
    std::string key;
    bool keys_add_up;
  };
  // Script calls name their key after the key count: with "2" it is k1, with "0" there is none and
  // Key() is empty. DEL and EXISTS are marked as adding up even with a single key, and in either
  // letter case.
  const Case cases[] = {
      {{"GET", "k"}, "k", false},
      {{"hset", "h", "f", "v"}, "h", false},
      {{"PING"}, "", false},
      {{"script", "load", "return 1"}, "", false},
      {{"CLUSTER", "SLOTS"}, "", false},
      {{"EVALSHA", "abc", "2", "k1", "k2", "a"}, "k1", false},
      {{"EVAL", "return 1", "0", "a"}, "", false},
      {{"del", "a", "b"}, "a", true},
      {{"EXISTS", "a"}, "a", true},
  };
  for (const Case& c : cases) {
    Command cmd = CommandOf(c.args);
    EXPECT_EQ(cmd.Key(), c.key) << c.args[0];
    EXPECT_EQ(cmd.keys_add_up, c.keys_add_up) << c.args[0];
  }
}

}  // namespace
}  // namespace redisdb

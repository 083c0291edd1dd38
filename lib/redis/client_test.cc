/*
 * Runs the client against a live server: start-up errors, plain commands, scripts, pipelines,
 * transactions, threads and lost connections. The fixture opens client_ before each test and
 * afterwards deletes the keys made with TestKey, so a test has to name its keys through that
 * function. Tests that need a certain pool size, or that close or lose a connection, build a
 * client of their own and leave client_ fit for the clean-up.
 */
#include "lib/redis/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace redisdb {
namespace {

using testing::FailureText;
using testing::SingleNode;
using testing::TestKey;
using ::testing::HasSubstr;

class RedisClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(server_, "CORE_TEST_REDIS");
    client_ = NewClient(SingleNode(server_));
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, and then client_ is null. The key count of "0"
    // makes the pattern ARGV[1]. Keys are deleted one at a time, so finding none leads to no DEL
    // call at all, which would fail without arguments.
    if (client_) client_->Do({"EVAL", "for _, k in ipairs(redis.call('KEYS', ARGV[1])) do redis.call('DEL', k) end",
                              "0", TestKey("*")});
  }

  std::string server_;
  std::shared_ptr<Client> client_;
};

TEST_F(RedisClientTest, StartUpFailuresAreReported) {
  struct Case {
    const char* name;
    settings::Redis config;
    const char* message;
  };
  settings::Redis wrong_password = SingleNode(server_);
  wrong_password.password = "not-the-password";
  settings::Redis cluster_on_plain_node = SingleNode(server_);
  cluster_on_plain_node.type = "cluster";
  // The messages show how far each start got. An empty list fails before the common prefix is
  // added, an address without a port fails in parsing, and port 1 fails in dialing. With two
  // addresses the second is not tried for a single node. The cluster case fails on the request for
  // the slot map, before any PING.
  const Case cases[] = {
      {"no address", settings::Redis{}, "Redis客户端地址为空"},
      {"address without port", SingleNode("127.0.0.1"), "Redis客户端Ping错误: redis: bad address"},
      {"unreachable", SingleNode("127.0.0.1:1"), "Redis客户端Ping错误: redis: dial 127.0.0.1:1"},
      {"first address unreachable", settings::Redis{"", {"127.0.0.1:1", server_}, "", 0}, "Redis客户端Ping错误"},
      {"wrong password", wrong_password, "Redis客户端Ping错误"},
      {"cluster type on a plain node", cluster_on_plain_node, "Redis客户端Ping错误: ERR This instance has cluster support disabled"},
  };
  for (const Case& c : cases) {
    try {
      NewClient(c.config);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name;
    }
  }
}

TEST_F(RedisClientTest, SingleNodeUsesOnlyTheFirstAddress) {
  // "single" and "node" have no handling of their own; they just differ from "cluster". Port 1 and
  // port 2 stand in the list to show that a dead address behind the first does no harm.
  for (std::string type : {"", "single", "node"}) {
    settings::Redis config{type, {server_, "127.0.0.1:1", "127.0.0.1:2"}, "", 0};
    auto client = NewClient(config);
    EXPECT_EQ(client->kind(), Client::Kind::kSingle) << type;
    client->Set(TestKey("k"), "v");
    EXPECT_EQ(client->Get(TestKey("k")), "v");
  }
}

TEST_F(RedisClientTest, StringsKeepBytesAndTellMissingFromFailed) {
  // The length is given because of the zero byte; built from the literal alone, the string would
  // end after "a".
  const std::string bytes("a\0b\r\n\xff", 6);
  EXPECT_EQ(client_->Set(TestKey("s"), bytes), "OK");
  EXPECT_EQ(client_->Get(TestKey("s")), bytes);
  EXPECT_EQ(client_->Get(TestKey("missing")), std::nullopt);
  // Empty, long and binary arguments of several commands in one round trip stay apart.
  {
    const std::string long_value = std::string(100000, 'x') + bytes;
    auto p = client_->Pipeline();
    p.Set(TestKey("empty"), "");
    p.HSet(TestKey("bytes"), FieldValues{{bytes, long_value}, {"", bytes}});
    auto empty = p.Get(TestKey("empty"));
    // The empty name is a real field here, and the absent "none" must keep its place in the result
    // as a nullopt.
    auto fields = p.HMGet(TestKey("bytes"), {bytes, "", "none"});
    p.Exec();
    EXPECT_EQ(empty->Value(), "");
    EXPECT_EQ(fields->Value(), (std::vector<std::optional<std::string>>{long_value, bytes, std::nullopt}));
  }

  // A value of another kind is a failure, not an absence.
  client_->HSet(TestKey("h"), FieldValues{{"f", "1"}});
  EXPECT_THROW(client_->Get(TestKey("h")), Error);
  EXPECT_THROW(client_->HGet(TestKey("s"), "f"), Error);
}

TEST_F(RedisClientTest, SetWithExpiryAndSetNX) {
  client_->Set(TestKey("e"), "v", std::chrono::seconds(100));
  // PTTL counts down from the moment of the Set, so the test accepts a range below 100000 ms
  // instead of one value.
  int64_t ttl = client_->Do({"PTTL", TestKey("e")}).integer;
  EXPECT_GT(ttl, 90000);
  EXPECT_LE(ttl, 100000);
  client_->Set(TestKey("plain"), "v");
  // The server answers -1 for a key that exists but has no expiry.
  EXPECT_EQ(client_->Do({"PTTL", TestKey("plain")}).integer, -1);

  struct Case {
    const char* name;
    std::chrono::milliseconds expiry;
  };
  for (Case c : {Case{"without expiry", std::chrono::milliseconds(0)}, Case{"with expiry", std::chrono::seconds(50)}}) {
    std::string key = TestKey(c.name);
    EXPECT_TRUE(client_->SetNX(key, "first", c.expiry)) << c.name;
    EXPECT_FALSE(client_->SetNX(key, "second", c.expiry)) << c.name;
    EXPECT_EQ(client_->Get(key), "first") << c.name;
    // Compares two booleans: 50 seconds leave a positive PTTL, while an expiry of 0 means none and
    // gives -1.
    EXPECT_EQ(client_->Do({"PTTL", key}).integer > 0, c.expiry.count() > 0) << c.name;
  }
}

TEST_F(RedisClientTest, Hashes) {
  std::string h = TestKey("h");
  // The reply counts the fields added, not those written, so overwriting one is left out of the
  // number.
  EXPECT_EQ(client_->HSet(h, FieldValues{{"a", "1"}, {"b", "2"}}), 2);
  EXPECT_EQ(client_->HSet(h, std::map<std::string, int>{{"b", 3}, {"c", 4}}), 1);  // b existed
  EXPECT_TRUE(client_->HMSet(h, FieldValues{{"d", "{\"x\":1}"}}));
  EXPECT_EQ(client_->HGet(h, "b"), "3");
  EXPECT_EQ(client_->HGet(h, "nope"), std::nullopt);
  EXPECT_EQ(client_->HGet(TestKey("no-hash"), "a"), std::nullopt);
  EXPECT_EQ(client_->HMGet(h, {"a", "nope", "d"}),
            (std::vector<std::optional<std::string>>{"1", std::nullopt, "{\"x\":1}"}));
  EXPECT_EQ(client_->HGetAll(h),
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "3"}, {"c", "4"}, {"d", "{\"x\":1}"}}));
  EXPECT_TRUE(client_->HGetAll(TestKey("no-hash")).empty());

  // An existing field is reported as false, not as an error, and keeps its value.
  EXPECT_FALSE(client_->HSetNX(h, "a", "changed"));
  EXPECT_EQ(client_->HGet(h, "a"), "1");
  EXPECT_TRUE(client_->HSetNX(h, "new", "x"));

  // Of the three names only a and b exist, and absent ones are not counted.
  EXPECT_EQ(client_->HDel(h, {"a", "nope", "b"}), 2);
  EXPECT_EQ(client_->HMGet(h, {"a", "c"}), (std::vector<std::optional<std::string>>{std::nullopt, "4"}));
}

TEST_F(RedisClientTest, DelAndExistsCountKeys) {
  client_->Set(TestKey("a"), "1");
  client_->Set(TestKey("b"), "2");
  EXPECT_EQ(client_->Exists({TestKey("a"), TestKey("b"), TestKey("c")}), 2);
  // Deletes a alone, as c was never stored; b is then the one key left to count.
  EXPECT_EQ(client_->Del({TestKey("a"), TestKey("c")}), 1);
  EXPECT_EQ(client_->Exists({TestKey("a"), TestKey("b")}), 1);
}

TEST_F(RedisClientTest, UnlockDeletesOnlyTheOwnersKey) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::string owner;
    bool remains;
  };
  const Case cases[] = {
      {"own lock", "me", "me", false},
      {"someone else's lock", "other", "me", true},
      {"no lock", std::nullopt, "me", false},
  };
  for (const Case& c : cases) {
    std::string key = TestKey(c.name);
    if (c.stored) client_->Set(key, *c.stored);
    EXPECT_NO_THROW(client_->Unlock(key, c.owner)) << c.name;
    // A missing key is expected both after a successful unlock and where there was no lock to
    // begin with.
    EXPECT_EQ(client_->Get(key), c.remains ? c.stored : std::nullopt) << c.name;
  }
}

TEST_F(RedisClientTest, ScriptsRunByDigestAndFallBackToSource) {
  Script script("return {KEYS[1], ARGV[1], redis.call('INCR', KEYS[1])}");
  client_->Do({"SCRIPT", "FLUSH"});  // the server forgets every digest
  // Round 1 meets a server without the script, so Run has to send the source, which also makes the
  // server keep it for round 2. INCR giving 1 and then 2 shows that the refused first attempt did
  // not run the script.
  for (int round = 1; round <= 2; ++round) {
    Reply r = client_->Run(script, {TestKey("n")}, {"arg"});
    ASSERT_EQ(r.elements.size(), 3u);
    EXPECT_EQ(r.elements[0].str, TestKey("n"));
    EXPECT_EQ(r.elements[1].str, "arg");
    EXPECT_EQ(r.elements[2].integer, round);
  }
  EXPECT_EQ(client_->Do({"SCRIPT", "EXISTS", script.sha1()}).elements.at(0).integer, 1);
  // The digest computed here has to equal the server's, or running by digest would miss every time
  // and cost a second trip.
  EXPECT_EQ(script.sha1(), client_->Do({"SCRIPT", "LOAD", script.source()}).str);

  // A nil result is a value and comes back to the caller; an error returned by the script and a
  // source that does not compile both throw.
  EXPECT_TRUE(client_->Run(Script("return nil")).IsNil());
  EXPECT_THROW(client_->Run(Script("return redis.error_reply('BROKEN here')")), Error);
  EXPECT_THROW(client_->Run(Script("this is not lua")), Error);
}

TEST_F(RedisClientTest, PipelineFillsEveryResultAndReportsTheFirstFailure) {
  client_->Set(TestKey("s"), "v");
  auto p = client_->Pipeline();
  auto set = p.Set(TestKey("a"), "1");
  auto get = p.Get(TestKey("a"));
  auto missing = p.HGet(TestKey("nohash"), "f");
  auto wrong = p.HGet(TestKey("s"), "f");  // WRONGTYPE
  auto after = p.Exists({TestKey("a"), TestKey("s")});
  // Results are filled by Exec; reading one earlier throws instead of passing for a missing key.
  EXPECT_FALSE(get->Ready());
  EXPECT_THROW(get->Value(), Error);
  EXPECT_EQ(p.Len(), 5u);

  try {
    p.Exec();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("WRONGTYPE"));
  }
  // The failed HGet stops nothing: the commands before and after it ran, and their results are
  // filled although Exec threw.
  EXPECT_EQ(set->Value(), "OK");
  EXPECT_EQ(get->Value(), "1");
  EXPECT_EQ(missing->Value(), std::nullopt);
  EXPECT_TRUE(wrong->Failure());
  EXPECT_EQ(after->Value(), 2);
  // The queue is emptied even by an Exec that throws, so the same pipeline can be used again.
  EXPECT_EQ(p.Len(), 0u);

  auto only_missing = p.Get(TestKey("none"));
  EXPECT_NO_THROW(p.Exec());  // an absent key is no failure
  EXPECT_EQ(only_missing->Value(), std::nullopt);
}

TEST_F(RedisClientTest, PipelineScriptFallsBackToSource) {
  Script script("return redis.call('INCRBY', KEYS[1], ARGV[1])");
  client_->Do({"SCRIPT", "FLUSH"});
  auto p = client_->Pipeline();
  auto first = p.Run(script, {TestKey("n")}, {"5"});
  auto second = p.Run(script, {TestKey("n")}, {"2"});
  p.Exec();
  // Starting from no key, 5 and then 7 show that both calls ran once and in order, although
  // neither digest was known when they were queued.
  EXPECT_EQ(first->Value().integer, 5);
  EXPECT_EQ(second->Value().integer, 7);
}

TEST_F(RedisClientTest, TxPipelineAppliesAllOrNothing) {
  auto tx = client_->TxPipeline();
  auto a = tx.Set(TestKey("a"), "1");
  auto n = tx.Do({"INCR", TestKey("n")});
  auto script = tx.Run(Script("return redis.call('INCR', KEYS[1])"), {TestKey("n")});
  tx.Exec();
  EXPECT_EQ(a->Value(), "OK");
  EXPECT_EQ(n->Value().integer, 1);
  // The script runs after the queued INCR on the same key and so raises its 1 to 2.
  EXPECT_EQ(script->Value().integer, 2);

  // A command the server refuses to queue aborts the whole transaction.
  auto aborted = client_->TxPipeline();
  auto b = aborted.Set(TestKey("b"), "1");
  auto bad = aborted.Do({"SET", TestKey("c")});  // wrong number of arguments
  EXPECT_THROW(aborted.Exec(), Error);
  // The refused command carries the server's reason, while b was valid but gets no value and is
  // not written.
  EXPECT_THAT(FailureText(bad->Failure()), HasSubstr("wrong number of arguments"));
  EXPECT_THROW(b->Value(), Error);
  EXPECT_EQ(client_->Get(TestKey("b")), std::nullopt);
}

TEST_F(RedisClientTest, SharedByThreadsWithASmallPool) {
  // Eight threads on two connections have to take turns, which tests the waiting for a free one.
  auto client = NewClient(SingleNode(server_, 2));
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  std::mutex mu;
  std::set<int64_t> connections;  // server-side ids of the connections used
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        try {
          // These turns ask for the connection id on top of their INCR. Each turn increments once,
          // through a pipeline when i % 10 is 0, so the final value must be 8 * 200 = 1600.
          if (i % 10 == 5) {
            int64_t id = client->Do({"CLIENT", "ID"}).integer;
            std::lock_guard lock(mu);
            connections.insert(id);
          }
          if (i % 10 == 0) {
            auto p = client->Pipeline();
            auto r = p.Do({"INCR", TestKey("n")});
            p.Exec();
            if (r->Value().integer <= 0) ++failures;
          } else {
            client->Do({"INCR", TestKey("n")});
          }
        } catch (const Error&) {
          // An exception leaving a thread function would end the process, so errors are counted
          // here and checked after the joins.
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(client->Get(TestKey("n")), std::to_string(kThreads * kEach));
  EXPECT_GE(connections.size(), 1u);
  EXPECT_LE(connections.size(), 2u);  // never more than the pool size
}

TEST_F(RedisClientTest, ConnectionClosedByTheServerIsReplaced) {
  // With a pool of one, the next command has to meet the connection that is killed below.
  auto client = NewClient(SingleNode(server_, 1));
  int64_t id = client->Do({"CLIENT", "ID"}).integer;
  client_->Do({"CLIENT", "KILL", "ID", std::to_string(id)});
  // The pooled connection is dead; the command goes out again on a new one.
  EXPECT_EQ(client->Set(TestKey("k"), "v"), "OK");
  // The server does not reuse connection ids, so a different one proves a new connection.
  EXPECT_NE(client->Do({"CLIENT", "ID"}).integer, id);
}

TEST_F(RedisClientTest, ClosedClientFails) {
  auto client = NewClient(SingleNode(server_));
  client->Close();
  // Closing is final: the command throws instead of opening a connection again.
  EXPECT_THROW(client->Get(TestKey("k")), Error);
  client->Close();  // twice is harmless
}

}  // namespace
}  // namespace redisdb

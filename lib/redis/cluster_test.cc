/*
 * Runs the cluster client against a live cluster of three nodes and checks where keys land, how
 * replies are put back together and how moved slots are followed. The fixture holds one cluster
 * client under test and one plain client per node; the plain ones look at or change the cluster
 * without the client under test knowing. Tests write real keys and delete them at the end. The
 * migration test also changes slot ownership, so it registers a restore step before touching
 * anything.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "lib/redis/factory.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/redis/reply_view.h"
#include "lib/redis/slot.h"
#include "lib/testing/servers.h"

namespace redisdb {
namespace {

using testing::ErrorOf;
using testing::FailureText;
using testing::SingleNode;
using testing::TestKey;
using ::testing::HasSubstr;

// Splits at commas only: "a:1,b:2" gives two entries, an empty string none, and spaces stay part
// of an address.
std::vector<std::string> SplitAddrs(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string a; std::getline(in, a, ',');) out.push_back(a);
  return out;
}

TEST(RedisSlotTest, HashesKeysOrTheirTags) {
  struct Case {
    const char* key;
    const char* hashed;
  };
  const Case cases[] = {
      {"foo", "foo"},
      {"{user1000}.following", "user1000"},
      {"{user1000}.followers", "user1000"},
      {"foo{}{bar}", "foo{}{bar}"},  // an empty tag: the whole key
      {"foo{{bar}}zap", "{bar"},
      {"foo{bar}{zap}", "bar"},
      {"{unclosed", "{unclosed"},
      {"", ""},
  };
  // The tag runs from the first opening brace to the first closing brace after it, so
  // "foo{{bar}}zap" yields "{bar", with the second opening brace kept.
  for (const Case& c : cases) EXPECT_EQ(HashTag(c.key), c.hashed) << c.key;
  EXPECT_EQ(KeySlot("foo"), 12182);
  // A slot is the CRC16 modulo 16384; 0x31C3 is 12739, below that, so the checksum comes through
  // unchanged.
  EXPECT_EQ(KeySlot("123456789"), 0x31C3);  // the CRC16 check value
  EXPECT_EQ(KeySlot("{user1000}.following"), KeySlot("user1000"));
}

class RedisClusterTest : public ::testing::Test {
 protected:
  // Needs exactly three nodes, because the tests compute node indexes modulo 3. nodes_[i] is
  // connected to seeds_[i], and OwnerOf relies on the two lists sharing their indexes.
  void SetUp() override {
    std::string list;
    REQUIRE_SERVER(list, "CORE_TEST_REDIS_CLUSTER");
    seeds_ = SplitAddrs(list);
    ASSERT_EQ(seeds_.size(), 3u);
    client_ = NewClient(Config("cluster"));
    for (const std::string& a : seeds_) nodes_.push_back(NewClient(SingleNode(a)));
  }

  settings::Redis Config(std::string type) const { return settings::Redis{std::move(type), seeds_, "", 0}; }

  // The index in nodes_ of the node that owns the slot.
  size_t OwnerOf(int slot) {
    // Asked afresh on each call, so the answer follows slot moves as node 0 sees them.
    Reply slots = nodes_[0]->Do({"CLUSTER", "SLOTS"});
    for (const Reply& range : slots.elements) {
      // A range is its first slot, its last slot (inclusive), then the master as host and port;
      // replicas come after and are not looked at.
      if (range.elements[0].integer <= slot && slot <= range.elements[1].integer) {
        std::string addr = range.elements[2].elements[0].str + ":" + std::to_string(range.elements[2].elements[1].integer);
        for (size_t i = 0; i < seeds_.size(); ++i) {
          if (seeds_[i] == addr) return i;
        }
      }
    }
    ADD_FAILURE() << "no owner of slot " << slot;
    // The failure recorded above does not stop the test; callers go on with index 0.
    return 0;
  }

  std::string NodeID(size_t i) { return nodes_[i]->Do({"CLUSTER", "MYID"}).str; }

  // `on` receives the command, while `node` is the other party or new owner that the command names
  // by its ID.
  void SetSlot(size_t on, int slot, const char* state, size_t node) {
    nodes_[on]->Do({"CLUSTER", "SETSLOT", std::to_string(slot), state, NodeID(node)});
  }

  // Moves an empty slot from one node to another, as a migration does.
  void MoveSlot(int slot, size_t from, size_t to) {
    // The target must accept the slot before the source starts sending clients there with ASK.
    SetSlot(to, slot, "IMPORTING", from);
    SetSlot(from, slot, "MIGRATING", to);
    // The new owner claims the slot first, then the old one gives it up. Redis refuses this step
    // on an old owner that still holds keys of the slot, hence the need for an empty slot.
    for (size_t i : {to, from}) SetSlot(i, slot, "NODE", to);
    for (size_t i = 0; i < nodes_.size(); ++i) {
      // Telling the remaining node directly avoids waiting for the news to spread between the
      // nodes.
      if (i != to && i != from) SetSlot(i, slot, "NODE", to);
    }
  }

  // Makes the slot stable and owned by `owner` again, whatever state a failed test left.
  void RestoreSlot(int slot, size_t owner) {
    // This runs as a scope's exit action, so an Error becomes a test failure here instead of
    // leaving it.
    try {
      // STABLE clears a leftover importing or migrating mark, but does not change the owner.
      for (auto& node : nodes_) node->Do({"CLUSTER", "SETSLOT", std::to_string(slot), "STABLE"});
      size_t now = OwnerOf(slot);
      // MoveSlot hands over ownership without carrying keys, so the slot is emptied first.
      for (const std::string& key : KeysInSlot(now, slot)) nodes_[now]->Del({key});
      if (now != owner) MoveSlot(slot, now, owner);
    } catch (const Error& e) {
      ADD_FAILURE() << "slot " << slot << " not restored: " << e.what();
    }
  }

  // Returns at most 100 keys, ample for the four that the migration test writes.
  std::vector<std::string> KeysInSlot(size_t node, int slot) {
    std::vector<std::string> keys;
    for (const Reply& k : nodes_[node]->Do({"CLUSTER", "GETKEYSINSLOT", std::to_string(slot), "100"}).elements) {
      keys.push_back(k.str);
    }
    return keys;
  }

  std::vector<std::string> seeds_;
  std::shared_ptr<Client> client_;
  std::vector<std::shared_ptr<Client>> nodes_;  // plain connections to each node
};

TEST_F(RedisClusterTest, TypeInAnyCaseSelectsTheCluster) {
  for (const char* type : {"cluster", "Cluster", "CLUSTER"}) {
    auto c = NewClient(Config(type));
    EXPECT_EQ(c->kind(), Client::Kind::kCluster) << type;
  }
  // A single seed that answers is enough to learn the whole cluster.
  auto c = NewClient(settings::Redis{"cluster", {"127.0.0.1:1", seeds_[2]}, "", 0});
  for (int i = 0; i < 30; ++i) c->Set(TestKey(std::to_string(i)), std::to_string(i));
  // Reading through the other client shows that both maps send a key to the same node.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(client_->Get(TestKey(std::to_string(i))), std::to_string(i));
  client_->Del([&] {
    std::vector<std::string> keys;
    for (int i = 0; i < 30; ++i) keys.push_back(TestKey(std::to_string(i)));
    return keys;
  }());

  try {
    // With no seed answering, creating the client must itself fail, not the first command sent
    // later.
    NewClient(settings::Redis{"cluster", {"127.0.0.1:1"}, "", 0});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("Redis客户端Ping错误"));
  }
}

TEST_F(RedisClusterTest, KeysOfEverySlotReachTheirNode) {
  std::vector<std::string> keys;
  std::set<size_t> owners;
  for (int i = 0; i < 60; ++i) keys.push_back(TestKey("k" + std::to_string(i)));
  for (const std::string& k : keys) {
    client_->Set(k, k);
    client_->HSet(k + ":h", FieldValues{{"f", k}});
    owners.insert(OwnerOf(KeySlot(k)));
  }
  EXPECT_EQ(owners.size(), 3u);  // the keys cover every node
  for (const std::string& k : keys) {
    EXPECT_EQ(client_->Get(k), k);
    EXPECT_EQ(client_->HGet(k + ":h", "f"), k);
    // The plain connection to the owner holds it.
    EXPECT_EQ(nodes_[OwnerOf(KeySlot(k))]->Get(k), k);
  }

  // DEL and EXISTS over keys of many slots: split by slot, counts added up.
  std::vector<std::string> with_missing = keys;
  with_missing.push_back(TestKey("missing"));
  // 61 keys are asked for and 60 counted: the missing one adds nothing to the sum.
  EXPECT_EQ(client_->Exists(with_missing), 60);
  auto p = client_->Pipeline();
  auto removed = p.Del(keys);
  auto hashes_removed = p.Del([&] {
    std::vector<std::string> h;
    for (const std::string& k : keys) h.push_back(k + ":h");
    return h;
  }());
  // Queued after the DEL of the same key, so it must see the key gone even though that DEL is
  // split over nodes.
  auto gone = p.Get(keys.front());
  p.Exec();
  EXPECT_EQ(removed->Value(), 60);
  EXPECT_EQ(hashes_removed->Value(), 60);
  EXPECT_EQ(gone->Value(), std::nullopt);
  EXPECT_EQ(client_->Exists(keys), 0);
}

TEST_F(RedisClusterTest, PipelineSpansNodes) {
  auto p = client_->Pipeline();
  std::vector<Queued<std::string>> sets;
  for (int i = 0; i < 40; ++i) sets.push_back(p.Set(TestKey(std::to_string(i)), std::to_string(i)));
  std::vector<Queued<std::optional<std::string>>> gets;
  // Each GET is queued behind the SET of its key and goes to the same node, so it must read the
  // new value.
  for (int i = 0; i < 40; ++i) gets.push_back(p.Get(TestKey(std::to_string(i))));
  auto missing = p.HGet(TestKey("none"), "f");
  p.Exec();
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(sets[i]->Value(), "OK");
    EXPECT_EQ(gets[i]->Value(), std::to_string(i));
  }
  EXPECT_EQ(missing->Value(), std::nullopt);
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back(TestKey(std::to_string(i)));
  EXPECT_EQ(client_->Del(keys), 40);
}

// A visited batch over the nodes hands each reply once, in the batch's order.
TEST_F(RedisClusterTest, VisitedBatchSpansNodes) {
  std::vector<Command> batch;
  for (int i = 0; i < 40; ++i) batch.push_back(Command{{"SET", TestKey(std::to_string(i)), std::to_string(i)}, 1});
  // HMGET on a string key makes the server answer an error, which puts 40 error replies in the
  // middle of the batch.
  for (int i = 0; i < 40; ++i) batch.push_back(Command{{"HMGET", TestKey(std::to_string(i)), "f"}, 1});
  batch.push_back(Command{{"GET", TestKey("0")}, 1});
  std::vector<std::string> seen;
  client_->VisitBatch(batch, [&](size_t i, const ReplyView& r) {
    // seen.size() is the number of replies handed over so far, so a skipped, repeated or reordered
    // index fails here.
    EXPECT_EQ(i, seen.size());
    const std::string_view text = r.str();
    // An error is cut to its first word, the code; the text is copied because `seen` outlives the
    // visit.
    seen.emplace_back(r.IsError() ? text.substr(0, text.find(' ')) : text);
  });
  ASSERT_EQ(seen.size(), batch.size());
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(seen[i], "OK");
    EXPECT_EQ(seen[40 + i], "WRONGTYPE");
  }
  EXPECT_EQ(seen.back(), "0");
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back(TestKey(std::to_string(i)));
  EXPECT_EQ(client_->Del(keys), 40);
}

TEST_F(RedisClusterTest, TransactionsNeedOneSlot) {
  // The braces make the tag the only hashed part, so the keys built from it share a slot.
  std::string tag = "{" + TestKey("t") + "}";
  auto tx = client_->TxPipeline();
  auto a = tx.Set(tag + "a", "1");
  auto n = tx.Do({"INCR", tag + "n"});
  auto both = tx.Exists({tag + "a", tag + "n"});
  tx.Exec();
  EXPECT_EQ(a->Value(), "OK");
  EXPECT_EQ(n->Value().integer, 1);
  EXPECT_EQ(both->Value(), 2);

  // Keys of two slots cannot be applied together: nothing is sent.
  std::string x = TestKey("x"), y = TestKey("y");
  // If both keys fell into one slot, the transaction would be valid and the checks below would
  // mean nothing.
  ASSERT_NE(KeySlot(x), KeySlot(y));
  auto cross = client_->TxPipeline();
  auto sx = cross.Set(x, "1");
  cross.Set(y, "1");
  EXPECT_THROW(cross.Exec(), Error);
  EXPECT_THAT(FailureText(sx->Failure()), HasSubstr("CROSSSLOT"));
  EXPECT_EQ(client_->Exists({x, y}), 0);
  client_->Del({tag + "a", tag + "n"});
}

TEST_F(RedisClusterTest, ScriptsAndUnlockRunOnTheKeysNode) {
  Script script("return redis.call('INCRBY', KEYS[1], ARGV[1])");
  // Clears the script cache of each node, so the first run on a node finds the script not loaded.
  for (auto& node : nodes_) node->Do({"SCRIPT", "FLUSH"});
  std::vector<std::string> keys;
  for (int i = 0; i < 12; ++i) keys.push_back(TestKey(std::to_string(i)));
  for (const std::string& k : keys) EXPECT_EQ(client_->Run(script, {k}, {"3"}).integer, 3) << k;
  auto p = client_->Pipeline();
  std::vector<Queued<Reply>> again;
  for (const std::string& k : keys) again.push_back(p.Run(script, {k}, {"1"}));
  p.Exec();
  // 3 from the single run plus 1 from the pipeline.
  for (auto& r : again) EXPECT_EQ(r->Value().integer, 4);

  client_->Set(keys[0], "owner");
  // A value that is not the stored one must leave the lock in place; only the holder's value
  // removes it.
  client_->Unlock(keys[0], "someone");
  EXPECT_EQ(client_->Get(keys[0]), "owner");
  client_->Unlock(keys[0], "owner");
  EXPECT_EQ(client_->Get(keys[0]), std::nullopt);
  client_->Del(keys);
}

// A slot moves while the client holds the old map: ASK during the migration, MOVED
// after it, for single commands, pipelines and transactions.
TEST_F(RedisClusterTest, FollowsASlotThatMoves) {
  std::string tag = "{" + TestKey("moving") + "}";
  const int slot = KeySlot(tag);
  // For from = 2, to is 0 and the third node, (from + 2) % 3, is 1.
  const size_t from = OwnerOf(slot), to = (from + 1) % 3;
  // Keys already in the slot would block the handover and would be deleted by the restore step.
  ASSERT_EQ(nodes_[from]->Do({"CLUSTER", "COUNTKEYSINSLOT", std::to_string(slot)}).integer, 0);
  testing::OnExit restore([&] { RestoreSlot(slot, from); });
  auto stale_tx = NewClient(Config("cluster"));  // keeps the old map for the transaction below
  // A client that has met MOVED updates its map, so the pipeline and the transaction each need a
  // client that has not.
  auto stale_pipe = NewClient(Config("cluster"));

  // Migrating: keys missing on the old owner are served by the importing node after ASKING.
  SetSlot(to, slot, "IMPORTING", from);
  SetSlot(from, slot, "MIGRATING", to);
  // The plain client shows that the old owner really answers ASK for a missing key.
  EXPECT_THAT(ErrorOf([&] { nodes_[from]->Set(tag + "a", "1"); }), HasSubstr("ASK"));
  EXPECT_EQ(client_->Set(tag + "a", "1"), "OK");
  EXPECT_EQ(client_->Get(tag + "a"), "1");
  {
    auto p = client_->Pipeline();
    auto got = p.Get(tag + "a");
    auto set = p.Set(tag + "b", "2");
    p.Exec();
    EXPECT_EQ(got->Value(), "1");
    EXPECT_EQ(set->Value(), "OK");
  }

  // Migrated: the old owner answers MOVED.
  for (size_t i : {to, from, (from + 2) % 3}) SetSlot(i, slot, "NODE", to);
  // No key was migrated: the ASK redirect had already written it on the new owner.
  EXPECT_EQ(nodes_[to]->Get(tag + "a"), "1");
  EXPECT_EQ(client_->Get(tag + "a"), "1");
  auto p = stale_pipe->Pipeline();
  auto b = p.Get(tag + "b");
  p.Exec();
  EXPECT_EQ(b->Value(), "2");
  auto tx = stale_tx->TxPipeline();
  auto n = tx.Do({"INCR", tag + "n"});
  auto a = tx.Get(tag + "a");
  tx.Exec();
  EXPECT_EQ(n->Value().integer, 1);
  EXPECT_EQ(a->Value(), "1");

  // And back: the client follows the slot home.
  EXPECT_EQ(client_->Del({tag + "a", tag + "b", tag + "n"}), 3);
  MoveSlot(slot, to, from);
  // The client's map still names the node that has just lost the slot, so this SET has to follow a
  // MOVED.
  EXPECT_EQ(client_->Set(tag + "c", "3"), "OK");
  EXPECT_EQ(nodes_[from]->Get(tag + "c"), "3");
}

TEST_F(RedisClusterTest, SharedByThreads) {
  auto client = NewClient(settings::Redis{"cluster", seeds_, "", 2});
  constexpr int kThreads = 6, kEach = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        try {
          client->Do({"INCR", TestKey(std::to_string(i % 10))});
        } catch (const Error&) {
          // Counted rather than let out, since an exception leaving a thread ends the process.
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<std::string> keys;
  for (int i = 0; i < 10; ++i) {
    keys.push_back(TestKey(std::to_string(i)));
    // Each of the 6 threads increments each of the 10 keys 15 times, so a lost or repeated INCR
    // shows as a value other than 90.
    EXPECT_EQ(client->Get(keys.back()), std::to_string(kThreads * kEach / 10));
  }
  client->Del(keys);
}

}  // namespace
}  // namespace redisdb

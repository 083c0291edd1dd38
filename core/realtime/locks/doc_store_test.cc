// The shared document-lock states on a real Redis node and on a real cluster, stepped by
// stores of two or three instances: one success of two locks at once, refusals across
// instances, the lapse of a dead instance's entries, and no grant while the server is away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/realtime/locks/doc_store.h"
#include "lib/crypto/random_id.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/own_redis_test_support.h"
#include "lib/redis/redis_test_support.h"
#include "lib/redis/settings.h"
#include "lib/testing/servers.h"

namespace realtime::locks {
namespace {

using namespace std::chrono_literals;

enum class Kind { kNode, kCluster };

class DocStoreTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    settings::Redis config;
    std::string list;
    if (GetParam() == Kind::kNode) {
      REQUIRE_SERVER(list, "CORE_TEST_REDIS");
      config = redisdb::testing::SingleNode(list);
    } else {
      REQUIRE_SERVER(list, "CORE_TEST_REDIS_CLUSTER");
      config.type = "cluster";
      std::stringstream in(list);
      for (std::string a; std::getline(in, a, ',');) config.addrs.push_back(a);
    }
    redis_ = redisdb::NewClient(config);
    project_ = "p" + crypto::NewObjectID();
  }

  std::unique_ptr<DocStore> Instance(const std::string& name, std::chrono::milliseconds ttl = 30s) {
    return std::make_unique<DocStore>(redis_, name, ttl);
  }

  std::shared_ptr<redisdb::Client> redis_;
  std::string project_;
};

std::vector<std::string> Users(const DocState& s) {
  std::vector<std::string> out;
  for (const auto& v : s.viewers) out.push_back(v.user);
  return out;
}

TEST_P(DocStoreTest, StepsAcrossInstancesSeeOneState) {
  if (!redis_) return;
  auto a = Instance("A"), b = Instance("B");
  Step s = a->Join(project_, "d1", {"sa", "ua"});
  ASSERT_TRUE(s.state);
  EXPECT_FALSE(s.told);  // a join is told to the joining session only
  EXPECT_EQ(Users(*s.state), std::vector<std::string>{"ua"});
  s = b->Join(project_, "d1", {"sb", "ub"});
  EXPECT_EQ(Users(*s.state), (std::vector<std::string>{"ua", "ub"}));

  struct Case {
    DocStore* store;
    const char* op;
    std::string doc, session;
    LockResult want;
  };
  const std::vector<Case> cases = {
      {a.get(), "lock", "d1", "sa", LockResult::kDone},
      {b.get(), "lock", "d1", "sb", LockResult::kLocked},        // "文档已锁" through the other instance
      {a.get(), "lock", "d1", "sa", LockResult::kLocked},        // twice from the holder too
      {b.get(), "unlock", "d1", "sb", LockResult::kOtherHolder},
      {b.get(), "lock", "nodoc", "sb", LockResult::kNoState},
      {b.get(), "unlock", "nodoc", "sb", LockResult::kNoState},
      {a.get(), "unlock", "d1", "sa", LockResult::kDone},
      {b.get(), "unlock", "d1", "sb", LockResult::kNotLocked},
      {b.get(), "lock", "d1", "sb", LockResult::kDone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.doc + " by " + c.session);
    const Step step = std::string(c.op) == "lock" ? c.store->Lock(project_, c.doc, {c.session, "u"})
                                                  : c.store->Unlock(project_, c.doc, c.session);
    EXPECT_EQ(step.result, c.want);
    EXPECT_EQ(step.told, c.want == LockResult::kDone);
  }

  // The holder on B leaves: the lock goes with it and A's viewer is what is left.
  s = b->Depart(project_, "d1", "sb");
  EXPECT_EQ(s.result, LockResult::kDone);
  ASSERT_TRUE(s.state);
  EXPECT_TRUE(s.told);
  EXPECT_FALSE(s.state->locked);
  EXPECT_EQ(Users(*s.state), std::vector<std::string>{"ua"});
  // The last viewer's departure forgets the document; nothing is told.
  s = a->Depart(project_, "d1", "sa");
  EXPECT_FALSE(s.state);
  EXPECT_FALSE(s.told);
  EXPECT_EQ(a->Depart(project_, "d1", "sa").result, LockResult::kNoState);
  EXPECT_EQ(b->Lock(project_, "d1", {"sb", "ub"}).result, LockResult::kNoState);
}

// Projects and documents whose joined names would read alike keep separate states, and a
// project never sees another's.
TEST_P(DocStoreTest, ProjectsAndDocumentsKeepTheirOwnStates) {
  if (!redis_) return;
  auto a = Instance("A");
  const std::string other = project_ + "x";
  a->Join(project_ + ":b", "c", {"s1", "u1"});
  a->Join(project_, "b:c", {"s2", "u2"});
  a->Join(other, "b:c", {"s3", "u3"});
  EXPECT_EQ(a->Lock(project_ + ":b", "c", {"s1", "u1"}).result, LockResult::kDone);
  const Step mine = a->Lock(project_, "b:c", {"s2", "u2"});
  EXPECT_EQ(mine.result, LockResult::kDone);
  EXPECT_EQ(Users(*mine.state), std::vector<std::string>{"u2"});
  EXPECT_EQ(a->Lock(other, "b:c", {"s3", "u3"}).result, LockResult::kDone);
  for (const auto& [p, d, s] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {project_ + ":b", "c", "s1"}, {project_, "b:c", "s2"}, {other, "b:c", "s3"}}) {
    a->Depart(p, d, s);
  }
}

// Two "lock" requests at the same moment through two instances: exactly one succeeds.
TEST_P(DocStoreTest, TwoLocksAtOnceOnTwoInstancesGiveOneSuccess) {
  if (!redis_) return;
  auto a = Instance("A"), b = Instance("B");
  for (int round = 0; round < 20; ++round) {
    const std::string doc = "race" + std::to_string(round);
    a->Join(project_, doc, {"sa", "ua"});
    b->Join(project_, doc, {"sb", "ub"});
    std::atomic<int> done{0};
    std::atomic<bool> go{false};
    std::thread ta([&] {
      while (!go) std::this_thread::yield();
      if (a->Lock(project_, doc, {"sa", "ua"}).result == LockResult::kDone) ++done;
    });
    std::thread tb([&] {
      while (!go) std::this_thread::yield();
      if (b->Lock(project_, doc, {"sb", "ub"}).result == LockResult::kDone) ++done;
    });
    go = true;
    ta.join();
    tb.join();
    EXPECT_EQ(done.load(), 1) << doc;
    a->Depart(project_, doc, "sa");
    b->Depart(project_, doc, "sb");
  }
}

// An instance that dies renews nothing: its holder and viewer entries lapse after their
// expiry, and the renewal of a viewer left drops them and tells every instance.
TEST_P(DocStoreTest, ADeadInstancesEntriesLapseAndTheViewersLeftAreTold) {
  if (!redis_) return;
  auto live = Instance("live", 30s), dead = Instance("dead", 1500ms);
  live->Join(project_, "d", {"s_live", "u_live"});
  dead->Join(project_, "d", {"s_dead", "u_dead"});
  ASSERT_EQ(dead->Lock(project_, "d", {"s_dead", "u_dead"}).result, LockResult::kDone);
  EXPECT_EQ(live->Lock(project_, "d", {"s_live", "u_live"}).result, LockResult::kLocked);
  // Renew as the live instance's keeper would, until the dead entries are gone.
  Step step;
  for (int i = 0; i < 200; ++i) {
    step = live->Renew(project_, "d", {{"s_live", "u_live"}}, {});
    if (step.told) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(step.told);
  ASSERT_TRUE(step.state);
  EXPECT_FALSE(step.state->locked);
  EXPECT_EQ(Users(*step.state), std::vector<std::string>{"u_live"});
  EXPECT_EQ(live->Lock(project_, "d", {"s_live", "u_live"}).result, LockResult::kDone);
  // A renewal that finds nothing lapsed changes nothing and tells nobody.
  step = live->Renew(project_, "d", {{"s_live", "u_live"}}, {"s_live"});
  EXPECT_FALSE(step.told);
  EXPECT_TRUE(step.state->locked);
  live->Depart(project_, "d", "s_live");
}

// The server lost the states (a restart without persistence): a renewal joins the session
// again, unlocked, and tells the viewers; a lost lock is not granted again.
TEST_P(DocStoreTest, ARenewalAfterTheStatesWereLostJoinsAgain) {
  if (!redis_) return;
  auto a = Instance("A");
  a->Join(project_, "d", {"s", "u"});
  a->Lock(project_, "d", {"s", "u"});
  a->Depart(project_, "d", "s");  // as though the server had forgotten the document
  const Step step = a->Renew(project_, "d", {{"s", "u"}}, {"s"});
  EXPECT_TRUE(step.told);
  ASSERT_TRUE(step.state);
  EXPECT_FALSE(step.state->locked);
  EXPECT_EQ(Users(*step.state), std::vector<std::string>{"u"});
  a->Depart(project_, "d", "s");
}

// While the server is away every step fails (the session answers an error frame; nothing
// is granted from memory); once it is back without the states, a renewal joins again.
TEST(DocStoreOutage, AServerAwayFailsEveryStepAndARestartJoinsAgain) {
  redisdb::testing::OwnRedis server;
  ASSERT_TRUE(server.WaitReady());
  DocStore store(redisdb::NewClient(redisdb::testing::SingleNode(server.address())), "A", 30s);
  ASSERT_EQ(store.Join("p", "d", {"s", "u"}).result, LockResult::kDone);
  server.Stop();
  EXPECT_ANY_THROW(store.Lock("p", "d", {"s", "u"}));
  EXPECT_ANY_THROW(store.Unlock("p", "d", "s"));
  EXPECT_ANY_THROW(store.Join("p", "d", {"s2", "u2"}));
  EXPECT_ANY_THROW(store.Renew("p", "d", {{"s", "u"}}, {}));
  server.Start();
  ASSERT_TRUE(server.WaitReady());
  Step step;
  for (int i = 0; i < 100; ++i) {  // the client dials again after a pause of its own
    try {
      step = store.Renew("p", "d", {{"s", "u"}}, {});
      break;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(100ms);
    }
  }
  ASSERT_TRUE(step.state);
  EXPECT_TRUE(step.told);
  EXPECT_EQ(Users(*step.state), std::vector<std::string>{"u"});
  EXPECT_EQ(store.Lock("p", "d", {"s", "u"}).result, LockResult::kDone);
}

TEST(DocStoreDecode, PublishedStatesAndOtherPayloads) {
  const auto heard = DocStore::Decode(
      R"({"p":"P","f":"A","st":{"d":"d1","l":true,"h":{"s":"s1","u":"u1"},"v":[{"s":"s1","u":"u1"},{"s":"s2","u":""}]}})");
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->project, "P");
  EXPECT_EQ(heard->instance, "A");
  EXPECT_EQ(heard->state.doc_id, "d1");
  EXPECT_TRUE(heard->state.locked);
  EXPECT_EQ(heard->state.lock_user, "u1");
  EXPECT_EQ(heard->state.viewers.size(), 2u);
  for (const char* bad : {"", "x", "[]", R"({"p":"P"})", R"({"st":3})"}) {
    EXPECT_FALSE(DocStore::Decode(bad)) << bad;
  }
}

INSTANTIATE_TEST_SUITE_P(Redis, DocStoreTest, ::testing::Values(Kind::kNode, Kind::kCluster),
                         [](const auto& info) { return info.param == Kind::kNode ? "Node" : "Cluster"; });

}  // namespace
}  // namespace realtime::locks

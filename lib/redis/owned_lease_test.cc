/*
 * Checks on a real server who may take, renew and release a lease, that one of several
 * simultaneous callers wins, and how a keeper holds or loses it. The tests name their keys through
 * TestKey, and the fixture deletes them afterwards. The keeper tests run in real time against
 * short expiries.
 */
#include "lib/redis/owned_lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace redisdb {
namespace {

using namespace std::chrono_literals;
using testing::SingleNode;
using testing::TestKey;

class OwnedLeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(server_, "CORE_TEST_REDIS");
    client_ = NewClient(SingleNode(server_));
  }
  void TearDown() override {
    // The pattern carries the test's name and process id, so keys of other tests on the shared
    // server stay.
    if (client_) client_->Do({"EVAL", "for _, k in ipairs(redis.call('KEYS', ARGV[1])) do redis.call('DEL', k) end",
                              "0", TestKey("*")});
  }

  std::string server_;
  std::shared_ptr<Client> client_;
};

TEST_F(OwnedLeaseTest, OnlyTheOwnerTakesAgainRenewsAndReleases) {
  const std::string key = TestKey("lease");
  OwnedLease a(client_, key, "a", 30s);
  OwnedLease b(client_, key, "b", 30s);
  ASSERT_TRUE(a.TryTake());
  EXPECT_TRUE(a.TryTake()) << "the owner takes its own lease again";
  EXPECT_FALSE(b.TryTake());
  EXPECT_FALSE(b.Renew());
  b.Release();
  EXPECT_EQ(a.Holder(), "a") << "a foreign release leaves the lease alone";
  EXPECT_TRUE(a.Renew());
  a.Release();
  EXPECT_EQ(a.Holder(), std::nullopt);
  EXPECT_FALSE(a.Renew()) << "a released lease is not renewed back to life";
  EXPECT_TRUE(b.TryTake());
}

TEST_F(OwnedLeaseTest, OneOfManyCallersAtOnceTakesIt) {
  const std::string key = TestKey("race");
  std::atomic<int> taken{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    // Each thread needs an owner of its own: with one shared name every TryTake would succeed and
    // the count would be 8.
    callers.emplace_back([&, i] {
      OwnedLease lease(client_, key, "owner" + std::to_string(i), 30s);
      if (lease.TryTake()) ++taken;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(taken.load(), 1);
}

TEST_F(OwnedLeaseTest, AKeeperHoldsTheLeasePastItsExpiryAndReleasesItAtTheEnd) {
  const std::string key = TestKey("kept");
  // Renewed every second: a renewal may come two seconds late on a loaded machine.
  OwnedLease lease(client_, key, "a", 3s);
  ASSERT_TRUE(lease.TryTake());
  {
    // Scoped so that the destructor ends the renewals and releases the lease before Holder is read
    // below.
    LeaseKeeper keeper(lease);
    std::this_thread::sleep_for(7s);  // past two expiries: only renewals keep it
    EXPECT_EQ(lease.Holder(), "a");
    EXPECT_FALSE(keeper.lost());
  }
  EXPECT_EQ(lease.Holder(), std::nullopt);
}

TEST_F(OwnedLeaseTest, AKeeperWhoseLeaseWasTakenOverReportsItLost) {
  const std::string key = TestKey("taken-over");
  OwnedLease lease(client_, key, "a", 300ms);
  ASSERT_TRUE(lease.TryTake());
  // Declared before the keeper, so it outlives the thread that sets it.
  std::atomic<bool> told{false};
  LeaseKeeper keeper(lease, [&] { told = true; });
  client_->Set(key, "b");  // another owner took the key (as after an expiry)
  // Waits at most 600 times 50 ms, 30 s; with a renewal due every 100 ms it normally ends far
  // sooner.
  for (int i = 0; i < 600 && !told; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(told.load());
  // Run sets lost_ before it calls back, so this holds as soon as told is seen.
  EXPECT_TRUE(keeper.lost());
  EXPECT_EQ(lease.Holder(), "b");
}

}  // namespace
}  // namespace redisdb

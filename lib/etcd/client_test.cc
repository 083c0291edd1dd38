/*
 * Exercises the client against a real etcd server whose address SetUp obtains, and its failure
 * paths against a local port where nothing is expected to listen. The fixture gives each test its
 * own connection and a random key prefix, so runs that share a server do not see each other's
 * keys. TearDown deletes what is left below that prefix; a key written outside it has to be
 * deleted by the test itself. Watch callbacks arrive on another thread, so the watch tests gather
 * them in Seen and wait there.
 */
#include "lib/etcd/client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "lib/config/scan.h"
#include "lib/etcd/config_conn.h"
#include "lib/etcd/instance.h"
#include "lib/testing/servers.h"

namespace etcd {
namespace {

using namespace std::chrono_literals;

settings::Etcd SettingsFor(const std::string& address) {
  settings::Etcd s;
  s.endpoints = {address};
  s.dial_timeout = 10;
  return s;
}

class EtcdClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(address_, "CORE_TEST_ETCD");
    client_ = NewConn(SettingsFor(address_));
    prefix_ = "/test/" + NewRandomUUID() + "/";
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp ends early, and client_ is still null then.
    if (client_) client_->Delete(prefix_, true);
  }
  std::string address_;
  std::shared_ptr<Client> client_;
  std::string prefix_;
};

TEST_F(EtcdClientTest, PutRangeAndDeleteByKeyAndPrefix) {
  const int64_t first = client_->Put(prefix_ + "a", "1");
  // The length is passed because the value holds a NUL: a plain C string would end after "two\n".
  const int64_t second = client_->Put(prefix_ + "b", std::string("two\n\0x", 6));
  // Differs from the prefix only from the last slash on ("/test/ID-other" beside "/test/ID/"), so
  // it must stay out of prefix reads and deletes.
  client_->Put(prefix_.substr(0, prefix_.size() - 1) + "-other", "outside");
  EXPECT_GT(second, first);

  RangeResult all = client_->Range(prefix_, true);
  ASSERT_EQ(all.kvs.size(), 2u);
  // At least, not equal: the write outside the prefix came later and raised the store's revision
  // too.
  EXPECT_GE(all.revision, second);
  EXPECT_EQ(all.kvs[0].key, prefix_ + "a");
  EXPECT_EQ(all.kvs[0].value, "1");
  EXPECT_EQ(all.kvs[0].create_revision, first);
  EXPECT_EQ(all.kvs[1].mod_revision, second);
  EXPECT_EQ(all.kvs[1].lease, 0);

  EXPECT_EQ(client_->Range(prefix_ + "a").kvs.size(), 1u);
  EXPECT_TRUE(client_->Range(prefix_ + "missing").kvs.empty());
  EXPECT_EQ(client_->Delete(prefix_ + "a"), 1);
  EXPECT_EQ(client_->Delete(prefix_, true), 1);
  EXPECT_TRUE(client_->Range(prefix_, true).kvs.empty());
  EXPECT_EQ(client_->Delete(prefix_.substr(0, prefix_.size() - 1) + "-other"), 1);
}

TEST_F(EtcdClientTest, LeasesGrantRenewReportAndRevoke) {
  const LeaseGrant lease = client_->Grant(30);
  EXPECT_EQ(lease.ttl, 30);
  client_->Put(prefix_ + "leased", "v", lease.id);
  EXPECT_EQ(client_->Range(prefix_ + "leased").kvs.at(0).lease, lease.id);
  // A renewal sets the lease back to its full granted time, not to what was left of it.
  EXPECT_EQ(client_->KeepAliveOnce(lease.id), 30);

  const LeaseTimeToLive live = client_->TimeToLive(lease.id);
  EXPECT_EQ(live.granted_ttl, 30);
  EXPECT_GT(live.ttl, 0);
  EXPECT_EQ(live.keys, std::vector<std::string>{prefix_ + "leased"});

  // Revoking a lease also deletes the keys attached to it, so "leased" disappears without a
  // Delete.
  client_->Revoke(lease.id);
  EXPECT_TRUE(client_->Range(prefix_ + "leased").kvs.empty());
  EXPECT_EQ(client_->KeepAliveOnce(lease.id), 0) << "a lost lease renews to nothing";
  EXPECT_EQ(client_->TimeToLive(lease.id).ttl, -1);
  try {
    client_->Revoke(lease.id);
    FAIL() << "revoked an unknown lease";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Error::kNotFound) << e.what();
  }
}

// Collects what a watch reports, for a test to wait on.
struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<WatchEvent> events;
  bool broken = false;
  std::string reason;

  void Add(const WatchUpdate& u) {
    std::lock_guard lock(mutex);
    events.insert(events.end(), u.events.begin(), u.events.end());
    // Once set, broken stays set; later updates can only add events.
    if (u.broken) broken = true, reason = u.reason;
    cv.notify_all();
  }
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    // The predicate runs with the mutex held, so it may read the fields but must not lock again. A
    // false result means 30 seconds passed without it holding.
    return cv.wait_for(lock, 30s, done);
  }
};

TEST_F(EtcdClientTest, WatchReportsPutsAndDeletesFromTheGivenRevision) {
  const int64_t before = client_->Put(prefix_ + "early", "e");
  Seen seen;
  // The start revision is inclusive: beginning at the revision of "early" replays that write
  // although it happened before the watch was opened.
  auto watch = client_->Watch(prefix_, before, [&](const WatchUpdate& u) { seen.Add(u); });
  client_->Put(prefix_ + "k", "v1");
  client_->Delete(prefix_ + "k");
  client_->Put("/elsewhere-" + prefix_, "not watched");
  ASSERT_TRUE(seen.WaitFor([&] { return seen.events.size() >= 3; }));
  watch->Stop();
  // No callback runs after Stop returns, so the events can be read here without the mutex.
  ASSERT_EQ(seen.events.size(), 3u);
  EXPECT_EQ(seen.events[0].kv.key, prefix_ + "early");  // from the start revision on
  EXPECT_EQ(seen.events[1].type, WatchEvent::Type::kPut);
  EXPECT_EQ(seen.events[1].kv.value, "v1");
  EXPECT_EQ(seen.events[2].type, WatchEvent::Type::kDelete);
  EXPECT_EQ(seen.events[2].kv.key, prefix_ + "k");
  EXPECT_FALSE(seen.broken) << "a stop is not a break";
  client_->Delete("/elsewhere-" + prefix_);
}

TEST_F(EtcdClientTest, AWatchOfAnUnreachableMemberReportsItselfBroken) {
  settings::Etcd dead = SettingsFor("127.0.0.1:1");
  // Built directly because NewConn would dial first and throw before a watch could be opened.
  Client unreachable(dead);
  Seen seen;
  auto watch = unreachable.Watch(prefix_, 0, [&](const WatchUpdate& u) { seen.Add(u); });
  ASSERT_TRUE(seen.WaitFor([&] { return seen.broken; }));
  EXPECT_FALSE(seen.reason.empty());
}

TEST_F(EtcdClientTest, DialTriesTheEndpointsInTurn) {
  settings::Etcd s = SettingsFor("127.0.0.1:1");
  // The scheme and trailing slash also check that a URL is accepted where the other tests give a
  // bare "host:port".
  s.endpoints.push_back("http://" + address_ + "/");
  auto client = NewConn(s);
  client->Put(prefix_ + "via-second", "ok");
  EXPECT_EQ(client->Range(prefix_ + "via-second").kvs.at(0).value, "ok");
}

TEST_F(EtcdClientTest, MemberRefreshReplacesTheEndpointsWithTheMembersUrls) {
  settings::Etcd s = SettingsFor(address_);
  s.endpoints.push_back("127.0.0.1:1");
  Client client(s);
  client.SyncMembers();
  // Holds only for a server with a single member that advertises exactly address_ as its client
  // URL; the dead endpoint must be gone.
  EXPECT_EQ(client.Endpoints(), std::vector<std::string>{"http://" + address_});
}

TEST(EtcdConnect, NoEndpointsAndNoConnectionInTimeFail) {
  try {
    NewConn(settings::Etcd{});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "no available endpoints");
  }
  settings::Etcd unreachable = SettingsFor("127.0.0.1:1");
  // One second keeps the test short; the expected text is that of the time limit, not of the
  // refused connection.
  unreachable.dial_timeout = 1;
  try {
    NewConn(unreachable);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "context deadline exceeded");
  }
}

TEST_F(EtcdClientTest, TheConfigurationConnectionReadsThePrefix) {
  client_->Put(prefix_ + "app.yaml", "App:\n  Swagger: true\n");
  client_->Put(prefix_ + "plain", "raw text");
  // OpenEtcd gets its connection from the installed factory, so this must come first.
  InstallConfigConnection();
  std::unique_ptr<config::EtcdConn> conn = config::detail::OpenEtcd(SettingsFor(address_));
  const config::KeyValues kvs = conn->GetPrefix(prefix_);
  conn->Close();
  ASSERT_EQ(kvs.size(), 2u);
  // etcd lists a range in ascending key order, which puts "app.yaml" before "plain".
  EXPECT_EQ(kvs[0], (std::pair<std::string, std::string>{prefix_ + "app.yaml", "App:\n  Swagger: true\n"}));
  EXPECT_EQ(kvs[1].second, "raw text");
}

}  // namespace
}  // namespace etcd

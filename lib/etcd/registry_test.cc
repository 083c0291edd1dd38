/*
 * Checks the retry wait, the derived extra instances, the host rule and the ids without a server,
 * then the lease handling against a real etcd. The RegistryTest fixture connects to the server
 * named by CORE_TEST_ETCD and reads keys and leases through a client of its own, so the tests see
 * what etcd holds and not what Registry believes. Those tests run in real time, because lease
 * expiry and renewal are what they observe.
 */
#include "lib/etcd/registry.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <thread>

#include "lib/etcd/registrar.h"
#include "lib/testing/servers.h"

namespace etcd {
namespace {

using namespace std::chrono_literals;

// The power is random % (attempt + 1), with the attempt held at 6. So {1, 2} gives 2 % 2 = 0 and 1
// s, {5, 5} gives 32 s, and 0xffffffff % 7 = 3 gives 8 s. The attempt 1 << 30 shows that a huge
// count does not overflow the shift.
TEST(RetryWait, GrowsWithTheAttemptAndStopsAtAMinute) {
  struct Case {
    int attempt;
    uint32_t random;
    int64_t seconds;
  } cases[] = {{1, 0, 1}, {1, 1, 2}, {1, 2, 1}, {2, 2, 4}, {5, 5, 32}, {6, 6, 60}, {40, 6, 60}, {1 << 30, 5, 32},
               {1 << 30, 0xffffffff, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attempt);
    EXPECT_EQ(RetryWait(c.attempt, c.random).count(), c.seconds);
  }
  for (uint32_t r = 0; r < 100; ++r) EXPECT_LE(RetryWait(1000, r).count(), 60);
}

TEST(Registrar, ExtraEntriesFollowTheConfiguredEndpoints) {
  struct Case {
    const char* name;
    std::vector<std::string> instance_endpoints;
    std::vector<Endpoint> configured;
    std::vector<std::vector<std::string>> want;
  } cases[] = {
      {"an empty host gives no entry",
       {"http://10.0.0.1:9000", "grpc://10.0.0.1:9001"},
       {{{{"zone", "a"}}, "gw.example"}, {{}, ""}},
       {{"http://gw.example:9000", "grpc://gw.example:9001"}}},
      {"an IPv6 host is bracketed",
       {"http://10.0.0.1:9000", "grpc://10.0.0.1:9001"},
       {{{}, "fd00::7"}},
       {{"http://[fd00::7]:9000", "grpc://[fd00::7]:9001"}}},
      {"only a gRPC server listens", {"grpc://10.0.0.1:9001"}, {{{}, "gw"}}, {{"grpc://gw:9001"}}},
      {"a later endpoint of a kind wins",
       {"http://a:1", "https://a:2", "grpc://a:3", "grpc://a:4"},
       {{{}, "h"}},
       {{"http://h:2", "grpc://h:4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceInstance running{NewTimeUUID(), "core", "", {{"k", "v"}}, c.instance_endpoints};
    std::vector<ServiceInstance> extra = ExtraInstances(running, c.configured);
    // Stops the test here on a mismatch, since the loop below indexes want by the position in
    // extra.
    ASSERT_EQ(extra.size(), c.want.size());
    for (size_t i = 0; i < extra.size(); ++i) {
      EXPECT_EQ(extra[i].endpoints, c.want[i]);
      EXPECT_EQ(extra[i].name, "core");
      EXPECT_EQ(extra[i].id.size(), 36u);
      // In the hyphenated 8-4-4-4-12 form the character at index 14 is the version digit.
      EXPECT_EQ(extra[i].id[14], '4');
      EXPECT_NE(extra[i].id, running.id);
    }
  }
  ServiceInstance broken{"id", "core", "", {}, {"http://[not a url"}};
  EXPECT_THROW(ExtraInstances(broken, {{{}, "h"}}), Error);
}

TEST(InstanceHost, AnyAddressTakesTheFirstGlobalAddressOfTheLowestUpInterface) {
  const std::vector<Interface> interfaces = {
      {3, true, {"fe80::1", "192.168.7.9"}},
      {1, true, {"127.0.0.1", "::1"}},
      {2, false, {"10.9.9.9"}},
      {4, true, {"10.0.0.4"}},
  };
  for (const char* any : {"", "0.0.0.0", "::", "[::]"}) {
    SCOPED_TRACE(any);
    EXPECT_EQ(EndpointHost(any, interfaces), "192.168.7.9");
  }
  EXPECT_EQ(EndpointHost("10.1.1.1", interfaces), "10.1.1.1");
  EXPECT_EQ(EndpointHost("", {{1, true, {"127.0.0.1"}}}), "");
  EXPECT_EQ(EndpointHost("", {{5, true, {"2001:db8::5"}}}), "2001:db8::5");
}

TEST(InstanceIds, TimeBasedAndRandomUuidsHaveTheirVersions) {
  const std::string a = NewTimeUUID(), b = NewTimeUUID();
  EXPECT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '1');
  EXPECT_NE(a, b);
  for (char ch : a) EXPECT_TRUE(ch == '-' || (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f')) << a;
  EXPECT_EQ(NewRandomUUID()[14], '4');
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(address_, "CORE_TEST_ETCD");
    settings::Etcd s;
    s.endpoints = {address_};
    s.dial_timeout = 10;
    client_ = NewConn(s);
  }
  // Returns 0 for an absent key, so a caller polling for a new lease must rule out 0 as well as
  // the old id.
  int64_t LeaseOfKey(const std::string& key) {
    auto r = client_->Range(key);
    return r.kvs.empty() ? 0 : r.kvs[0].lease;
  }
  // Polls etcd until `done` holds, for at most 40 s (a lease round and a retry).
  bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  std::string address_;
  std::shared_ptr<Client> client_;
};

TEST_F(RegistryTest, TheEntryHoldsTheInstanceUnderARenewedFifteenSecondLease) {
  auto registry = std::make_shared<Registry>(client_);
  ServiceInstance me{NewTimeUUID(), "core-test", "", {{"zone", "a"}}, {"http://10.0.0.1:9000", "grpc://10.0.0.1:9001"}};
  registry->Register(me);
  const std::string key = "/microservices/core-test/" + me.id;
  RangeResult r = client_->Range(key);
  ASSERT_EQ(r.kvs.size(), 1u);
  const auto json = boost::json::parse(r.kvs[0].value).as_object();
  EXPECT_EQ(r.kvs[0].value, "{\"id\":\"" + me.id +
                                "\",\"name\":\"core-test\",\"version\":\"\",\"metadata\":{\"zone\":\"a\"},"
                                "\"endpoints\":[\"http://10.0.0.1:9000\",\"grpc://10.0.0.1:9001\"]}");
  const int64_t lease = r.kvs[0].lease;
  EXPECT_EQ(client_->TimeToLive(lease).granted_ttl, 15);
  // A renewal every 5 s keeps the lease near its full time.
  std::this_thread::sleep_for(11s);
  // Without renewal about 15 - 11 = 4 s would remain; with the renewal at 10 s about 14 s do. The
  // bound of 8 tells the two apart with room for delays.
  EXPECT_GE(client_->TimeToLive(lease).ttl, 8);

  // Revoked from outside: the entry comes back under a new lease.
  client_->Revoke(lease);
  // The Keeper notices at its next renewal, at most 5 s away, and its first retry waits 1 or 2 s,
  // so the new entry normally appears well within the polling limit.
  ASSERT_TRUE(Eventually([&] {
    const int64_t now = LeaseOfKey(key);
    return now != 0 && now != lease;
  }));
  EXPECT_EQ(client_->TimeToLive(LeaseOfKey(key)).granted_ttl, 15);

  registry->Deregister(me);
  EXPECT_TRUE(client_->Range(key).kvs.empty()) << "gone at once";
}

TEST_F(RegistryTest, DeregisterTakesOnlyTheMainEntryAndTheExtraOnesEndWithTheirLeases) {
  auto registry = std::make_shared<Registry>(client_, 2s);
  auto registrar = std::make_unique<Registrar>(registry, std::vector<Endpoint>{{{{"kind", "gw"}}, "gw.local"}, {{}, ""}});
  // The random part of the name gives this run a prefix of its own, so the counts below do not
  // include entries left by other runs.
  ServiceInstance me{NewTimeUUID(), "core-reg-" + NewRandomUUID().substr(0, 8), "", {}, {"grpc://10.0.0.1:9001"}};
  registrar->Register(me);
  const std::string prefix = "/microservices/" + me.name + "/";
  RangeResult all = client_->Range(prefix, true);
  ASSERT_EQ(all.kvs.size(), 2u);
  ServiceInstance extra;
  for (const auto& kv : all.kvs) {
    if (kv.key != prefix + me.id) extra = ParseInstanceJson(kv.value);
  }
  EXPECT_EQ(extra.endpoints, std::vector<std::string>{"grpc://gw.local:9001"});
  EXPECT_EQ(extra.metadata, (std::map<std::string, std::string>{{"kind", "gw"}}));

  registrar->Deregister(me);
  all = client_->Range(prefix, true);
  ASSERT_EQ(all.kvs.size(), 1u) << "the extra entry stays while its lease lives";
  EXPECT_EQ(all.kvs[0].key, prefix + extra.id);
  // The registrar shares ownership of the registry, so both pointers must go before the Registry
  // destructor runs and the renewal threads stop. Until then the extra entry's 2 s lease would be
  // renewed and the key would stay.
  registrar.reset();
  registry.reset();  // the process stops renewing
  EXPECT_TRUE(Eventually([&] { return client_->Range(prefix, true).kvs.empty(); }));
}

}  // namespace
}  // namespace etcd

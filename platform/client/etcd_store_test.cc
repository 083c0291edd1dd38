// Discovery and the settings read over a real etcd server.
#include "platform/client/etcd_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "lib/etcd/client.h"
#include "lib/testing/servers.h"
#include "platform/client/etcd_registry.h"
#include "platform/client/instance_pool.h"
#include "platform/client/sub_client.h"
#include "platform/client/test_doubles.h"
#include "platform/testing/fake_grpc_server.h"

namespace platform::client {
namespace {

using namespace std::chrono_literals;
using testing::Answerer;

// Waits for `done` to hold, looking every 50 ms; false when it did not within `limit`.
bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

class EtcdStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string address;
    REQUIRE_SERVER(address, "CORE_TEST_ETCD");
    settings::Etcd settings;
    settings.endpoints = {address};
    settings.dial_timeout = 10;
    etcd_ = etcd::NewConn(settings);
    // A service name of its own per run, so runs on one server do not see each other.
    service_ = "platmod-" + std::to_string(std::random_device{}());
    store_ = std::make_unique<EtcdStore>(etcd_);
    testing::AnswerAs(server_, "A");
  }

  void TearDown() override {
    if (etcd_) etcd_->Delete("/microservices/" + service_ + "/", true);
  }

  std::string Entry() const {
    return "{\"id\":\"a\",\"name\":\"" + service_ + "\",\"version\":\"1\",\"endpoints\":[\"grpc://" +
           server_.address() + "\"]}";
  }

  bool Chosen(SubClient& client) {
    try {
      return Answerer(client.PickChannel("/vsk.UserService/GetToken")) == "A";
    } catch (const NoInstanceError&) {
      return false;
    }
  }

  bool Gone(SubClient& client) {
    try {
      client.PickChannel("/vsk.UserService/GetToken");
      return false;
    } catch (const NoInstanceError&) {
      return true;
    }
  }

  std::shared_ptr<etcd::Client> etcd_;
  std::string service_;
  std::unique_ptr<EtcdStore> store_;
  fakes::FakeGrpcServer server_;
};

TEST_F(EtcdStoreTest, AnInstanceIsChosenWhileRegisteredAndGoesWithItsDeleteOrItsLease) {
  EtcdRegistry registry(*store_, 100ms);
  SubClient client(service_, Config{}, registry, nullptr);
  client.Connect();
  EXPECT_TRUE(Gone(client));

  const std::string key = "/microservices/" + service_ + "/a";
  etcd_->Put(key, Entry());
  EXPECT_TRUE(Eventually([&] { return Chosen(client); })) << "the put instance was never chosen";

  etcd_->Delete(key);
  EXPECT_TRUE(Eventually([&] { return Gone(client); })) << "the deleted instance stayed";

  // Registered under a lease: renewed until the instance is seen chosen (however slow the
  // machine), then left to expire, and the instance goes with it.
  etcd::LeaseGrant lease = etcd_->Grant(3);
  etcd_->Put(key, Entry(), lease.id);
  EXPECT_TRUE(Eventually([&] {
    etcd_->KeepAliveOnce(lease.id);
    return Chosen(client);
  })) << "the leased instance was never chosen";
  EXPECT_TRUE(Eventually([&] { return Gone(client); })) << "the instance outlived its lease";

  client.Close();
}

TEST_F(EtcdStoreTest, TheSettingsReadSeesEveryKeyUnderThePrefixAndCloseLeavesTheConnectionOpen) {
  const std::string prefix = "/microservices/" + service_ + "/";
  etcd_->Put(prefix + "one", "{\"A\":1}");
  etcd_->Put(prefix + "two", "{\"B\":2}");
  EXPECT_EQ(store_->GetPrefix(prefix),
            (config::KeyValues{{prefix + "one", "{\"A\":1}"}, {prefix + "two", "{\"B\":2}"}}));
  store_->Close();
  EXPECT_EQ(store_->List(prefix, 10s).entries.size(), 2u);
}

}  // namespace
}  // namespace platform::client

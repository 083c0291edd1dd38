#include "lib/mq/mqtt_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "lib/crypto/random_id.h"
#include "lib/mq/test_support.h"
#include "lib/testing/captured_log.h"
#include "lib/testing/own_mosquitto.h"
#include "lib/testing/pattern.h"
#include "lib/testing/servers.h"
#include "lib/testing/tcp_proxy.h"
#include "lib/testing/server_turn.h"

namespace mq {
namespace {

using testing::CountingCallback;
using testing::Eventually;
using testing::ExpectReceivingAgainAfterBrokerRestart;
using testing::HostPort;
using testing::Inbox;
using testing::PublishUntilReceived;

TEST(MQTTOptionsTest, ZeroValuesTakeTheDefaults) {
  struct Case {
    int64_t keep_alive, connect_timeout;
    uint64_t protocol_version;
    int want_keep_alive, want_timeout, want_version;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 60, 20, 4},
      {30, 5, 3, 30, 5, 3},
      {30, 5, 4, 30, 5, 4},
      {30, 5, 5, 30, 5, 0},    // not applied: the library negotiates
      {30, 5, 131, 30, 5, 3},  // the bridge flag is dropped, the level kept
      {30, 5, 2, 30, 5, 0},
  };
  for (const auto& c : cases) {
    settings::MQTT s;
    s.keep_alive = c.keep_alive;
    s.connect_timeout = c.connect_timeout;
    s.protocol_version = c.protocol_version;
    MQTTOptions o = MQTTOptionsOf(s);
    EXPECT_EQ(o.keep_alive_seconds, c.want_keep_alive);
    EXPECT_EQ(o.connect_timeout_seconds, c.want_timeout);
    EXPECT_EQ(o.protocol_version, c.want_version) << c.protocol_version;
  }
}

TEST(MQTTOptionsTest, ClientIdIsThePrefixAndANewObjectId) {
  settings::MQTT s;
  EXPECT_EQ(MQTTOptionsOf(s).client_id, "");
  s.client_id_prefix = "core";
  std::string a = MQTTOptionsOf(s).client_id, b = MQTTOptionsOf(s).client_id;
  EXPECT_TRUE(testing_support::FullMatch(a, "core_[0-9a-f]{24}")) << a;
  EXPECT_NE(a, b);
  s.host = "broker";
  s.port = 1883;
  EXPECT_EQ(MQTTAddress(s), "tcp://broker:1883");
}

class MQTTClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string address;
    REQUIRE_SERVER(address, "CORE_TEST_MQTT");
    std::tie(config_.host, config_.port) = HostPort(address);
    config_.client_id_prefix = "core-test";
    config_.connect_timeout = 5;
    project_ = "p" + crypto::NewObjectID();
  }

  testing::Watchdog watchdog_;
  settings::MQTT config_;
  std::string project_;
};

TEST_F(MQTTClientTest, FailedFirstConnectionFails) {
  settings::MQTT closed = config_;
  closed.port = 1;  // nothing listens there
  EXPECT_THROW(NewMQTTClient(closed), std::exception);
}

// Started in the background before its broker, the client returns at once, what it publishes waits in the
// offline buffer, and the subscription made meanwhile is made once the broker is up, and
// made again after the broker restarts, with no consumer callback to ask for it.
TEST_F(MQTTClientTest, AClientStartedBeforeItsBrokerSubscribesOnEveryConnection) {
  testing_support::OwnMosquitto broker;
  settings::MQTT own = config_;
  own.host = "127.0.0.1";
  own.port = broker.port();
  Inbox inbox;
  auto client = NewMQTTClient(own, {std::chrono::milliseconds(100), std::chrono::milliseconds(500)},
                              FirstConnection::kInBackground);
  auto events = std::make_shared<CountingCallback>();
  client->Callback(events);
  client->Consume(ctx::Background(), {"data", project_, "#"}, 3, inbox.handler());
  client->Publish(ctx::Background(), {"data", project_, "early"}, "early");
  EXPECT_EQ(events->connects.load(), 0);

  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(Eventually([&] { return inbox.Has("early"); }, std::chrono::seconds(60)));
  EXPECT_TRUE(Eventually([&] { return events->connects.load() == 1; }));

  broker.Stop();
  ASSERT_TRUE(Eventually([&] { return events->losses.load() == 1; }));
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(Eventually([&] { return events->connects.load() == 2; }, std::chrono::seconds(60)));
  ASSERT_TRUE(PublishUntilReceived(*client, {"data", project_, "again"}, "again", inbox));
  client->Close();
}

TEST_F(MQTTClientTest, SharedSubscriptionSplitsMessagesBetweenInstances) {
  settings::MQTT shared = config_;
  shared.enable_sub_share = true;
  shared.server_name = "core" + project_;
  Inbox a, b;  // outlive the clients that fill them
  auto first = NewMQTTClient(shared), second = NewMQTTClient(shared), publisher = NewMQTTClient(config_);
  first->Consume(ctx::Background(), {"tabledata", project_, "#"}, 3, a.handler());
  second->Consume(ctx::Background(), {"tabledata", project_, "#"}, 3, b.handler());
  constexpr int kMessages = 20;
  for (int i = 0; i < kMessages; ++i) {
    publisher->Publish(ctx::Background(), {"tabledata", project_, "t", std::to_string(i)}, std::to_string(i));
  }
  ASSERT_TRUE(Eventually([&] { return a.size() + b.size() == kMessages; }));
  EXPECT_GT(a.size(), 0u);
  EXPECT_GT(b.size(), 0u);
  // The handler sees the plain topic, without the group prefix.
  EXPECT_EQ(a.messages().front().topic.rfind("tabledata/" + project_ + "/t/", 0), 0u);
  EXPECT_EQ(a.messages().front().parts[0], "tabledata");

  // Unsubscribing uses the same shared filter: the first instance gets nothing more.
  first->UnSubscription(ctx::Background(), {"tabledata", project_, "#"});
  size_t before = a.size();
  for (int i = 0; i < kMessages; ++i) {
    publisher->Publish(ctx::Background(), {"tabledata", project_, "u", std::to_string(i)}, "u");
  }
  ASSERT_TRUE(Eventually([&] { return b.size() + before == 2 * kMessages; }));
  EXPECT_EQ(a.size(), before);
}

// Subscribes again from Connect, as the consumers of the service do.
TEST_F(MQTTClientTest, SubscriptionReceivesAgainAfterBrokerRestart) {
  std::string ctl, address;
  REQUIRE_SERVER(ctl, "CORE_TEST_MQTT_CTL");
  REQUIRE_SERVER(address, "CORE_TEST_MQTT_RESTART");
  const testing_support::ServerTurn turn(ctl);  // no other test restarts it meanwhile
  std::tie(config_.host, config_.port) = HostPort(address);
  Inbox inbox;
  auto client = NewMQTTClient(config_, {std::chrono::milliseconds(100), std::chrono::milliseconds(500)});
  std::vector<std::string> topic = {"data", project_, "#"};
  auto callback = std::make_shared<CountingCallback>(topic, inbox);
  client->Callback(callback);
  client->Consume(ctx::Background(), topic, 3, inbox.handler());
  ExpectReceivingAgainAfterBrokerRestart(*client, *callback, ctl, project_, inbox, false);
}

// The publisher loses its broker connection (the relay in front of the broker is cut) while
// the subscriber stays: what it publishes meanwhile waits, and goes out in order once the
// connection is back; beyond the bound the oldest are dropped and the drop is logged.
TEST_F(MQTTClientTest, MessagesPublishedWhileTheBrokerIsAwayGoOutInOrderWhenItReturns) {
  testing_support::CapturedLog log(4);
  Inbox inbox;
  auto subscriber = NewMQTTClient(config_);
  subscriber->Consume(ctx::Background(), {"data", project_, "#"}, 3, inbox.handler());

  testing_support::TcpProxy relay(config_.host + ":" + std::to_string(config_.port));
  settings::MQTT through = config_;
  std::tie(through.host, through.port) = HostPort(relay.address());
  through.offline_buffer = 30;
  auto lost = std::make_shared<CountingCallback>();
  auto publisher = NewMQTTClient(through, {std::chrono::milliseconds(100), std::chrono::milliseconds(500)});
  publisher->Callback(lost);
  ASSERT_TRUE(PublishUntilReceived(*publisher, {"data", project_, "before"}, "before", inbox));

  relay.Cut();
  ASSERT_TRUE(Eventually([&] { return lost->losses.load() == 1; }));
  for (int i = 0; i < 40; ++i) {
    EXPECT_NO_THROW(publisher->Publish(ctx::Background(), {"data", project_, "down"}, std::to_string(i)));
  }
  // The client's sending task puts them into the offline buffer after the calls returned.
  EXPECT_TRUE(Eventually([&] { return log.Count("WARN", "丢弃最早的消息") == 1; }));
  relay.Resume();
  ASSERT_TRUE(Eventually([&] { return inbox.Has("39"); }, std::chrono::seconds(90)));

  EXPECT_EQ(testing::PayloadsOfPart(inbox, "down"), testing::Numbered(10, 40)) << "the newest 30, in the order published";
  publisher->Close();
  subscriber->Close();
}

// Publishing returns before the broker has the message: the messages of several threads
// keep each thread's order, whether published as views or given up (one queue for both),
// and Close right after the last publish still sends them all.
TEST_F(MQTTClientTest, PublishedMessagesGoOutInOrderAndCloseSendsWhatIsQueued) {
  Inbox inbox;
  auto subscriber = NewMQTTClient(config_);
  subscriber->Consume(ctx::Background(), {"logHandle", project_, "#"}, 3, inbox.handler());
  auto publisher = NewMQTTClient(config_);
  ASSERT_TRUE(PublishUntilReceived(*publisher, {"logHandle", project_, "ready"}, "ready", inbox));
  constexpr int kEach = 300;
  std::vector<std::thread> threads;
  for (const char* part : {"a", "b"}) {
    threads.emplace_back([&, part] {
      for (int i = 0; i < kEach; ++i) {
        if (std::string_view(part) == "a") {
          publisher->Publish(ctx::Background(), {"logHandle", project_, part}, std::to_string(i));
        } else {
          publisher->PublishTaken(ctx::Background(), {"logHandle", project_, part}, std::to_string(i));
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  publisher->Close();
  ASSERT_TRUE(inbox.WaitFor(1 + 2 * kEach));
  EXPECT_EQ(testing::PayloadsOfPart(inbox, "a"), testing::Numbered(0, kEach));
  EXPECT_EQ(testing::PayloadsOfPart(inbox, "b"), testing::Numbered(0, kEach));
  subscriber->Close();
}

TEST_F(MQTTClientTest, PublishWithQos1SettingStillWorksAsQos0) {
  config_.qos = 1;
  Inbox inbox;
  auto client = NewMQTTClient(config_);
  client->Consume(ctx::Background(), {"logHandle", project_}, -1, inbox.handler());
  ASSERT_TRUE(PublishUntilReceived(*client, {"logHandle", project_}, "x", inbox));
  EXPECT_EQ(inbox.messages().front().parts, (std::vector<std::string>{"logHandle", project_}));
}

}  // namespace
}  // namespace mq

/*
 * Checks the Kafka client at two levels: the functions that turn settings into library properties,
 * partitioner and group names, and whole clients talking to a mock cluster. A client copies the
 * settings when it is built, so tests change the fixture's settings first and then build the
 * client they are meant for. Messages go from Publish through the cluster to an Inbox handler on
 * the subscription's own thread, which is why the broker tests wait for a result instead of
 * checking it at once.
 */
#include "lib/mq/kafka_client.h"

#include <gtest/gtest.h>


#include "lib/mq/test_support.h"
#include "lib/testing/captured_log.h"
#include "lib/testing/pattern.h"

namespace mq {
namespace {

using testing::Eventually;
using testing::Inbox;
using testing::MockKafkaCluster;
using testing::PublishUntilReceived;

TEST(KafkaSettingsTest, PropertiesFromSettings) {
  struct Case {
    std::string version;
    std::string want_version;  // empty: construction fails
  };
  // An empty version falls back to 0.10.2.0. "0.10.2" fails because a version starting with 0
  // needs four numbers, while the three-number form must start with 1 to 9; "2.8" is one number
  // short.
  const std::vector<Case> cases = {
      {"", "0.10.2.0"}, {"2.8.0", "2.8.0"}, {"0.11.0.2", "0.11.0.2"},
      {"abc", ""},      {"2.8", ""},        {"0.10.2", ""},
  };
  for (const auto& c : cases) {
    settings::Kafka s;
    s.brokers = {"a:9092", "b:9092"};
    s.version = c.version;
    if (c.want_version.empty()) {
      try {
        KafkaProperties(s);
        ADD_FAILURE() << c.version;
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "解析kafka的version错误:invalid version `" + c.version + "`");
      }
      continue;
    }
    auto p = KafkaProperties(s);
    EXPECT_EQ(p["broker.version.fallback"], c.want_version);
    EXPECT_EQ(p["bootstrap.servers"], "a:9092,b:9092");
    // Settings left empty or zero add no property, so the library's own default applies.
    EXPECT_EQ(p.count("client.id"), 0u);
    EXPECT_EQ(p.count("max.in.flight.requests.per.connection"), 0u);
  }

  settings::Kafka s;
  EXPECT_THROW(KafkaProperties(s), std::invalid_argument);  // "kafka地址为空"
  s.brokers = {"a:9092"};
  s.client_id = "core";
  s.max_open_requests = 5;
  auto p = KafkaProperties(s);
  EXPECT_TRUE(testing_support::FullMatch(p["client.id"], "core_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << p["client.id"];
  // Each call draws a new UUID, so clients built from the same settings still get different ids.
  EXPECT_NE(KafkaProperties(s)["client.id"], p["client.id"]);
  EXPECT_EQ(p["max.in.flight.requests.per.connection"], "5");
}

TEST(KafkaSettingsTest, BalancerAndGroupNames) {
  const std::vector<std::pair<std::string, std::string>> balancers = {
      {"Hash", "fnv1a_random"},           {"CRC32Balancer", "consistent_random"},
      {"ReferenceHash", "murmur2_random"}, {"Murmur2Balancer", "round_robin"},
      {"", "fnv1a_random"},               {"other", "fnv1a_random"},
  };
  // "Hash", the empty string and "other" match no branch and end in the same default.
  for (const auto& [balancer, want] : balancers) EXPECT_EQ(KafkaPartitioner(balancer), want) << balancer;
  EXPECT_EQ(KafkaGroupID("core", {"tabledata", "#"}), "core.tabledata/#");
  EXPECT_NE(KafkaGroupID("core", {"tabledata", "#"}), KafkaGroupID("core", {"data", "#"}));
  // An empty group id drops the dot too, leaving just the joined segments.
  EXPECT_EQ(KafkaGroupID("", {"data"}), "data");
}

class KafkaClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.brokers = {cluster_.bootstraps()};
    config_.group_id = "core-test";
  }

  std::shared_ptr<KafkaClient> Client(const std::map<std::string, std::string>& extra = {}) {
    return NewKafkaClient(config_, extra);
  }

  testing::Watchdog watchdog_;
  // As a fixture member the cluster outlives the clients held in test bodies, so their closing
  // flush still has a broker to reach.
  MockKafkaCluster cluster_;
  settings::Kafka config_;
};

TEST_F(KafkaClientTest, UnreachableBrokersFailConstruction) {
  config_.brokers = {"127.0.0.1:1"};
  try {
    Client({{"socket.connection.setup.timeout.ms", "1000"}});
    ADD_FAILURE();
  } catch (const std::exception& e) {
    // Only the prefix is compared, because the rest is the library's own error text.
    EXPECT_EQ(std::string(e.what()).rfind("创建kafka客户端错误:", 0), 0u) << e.what();
  }
}

TEST_F(KafkaClientTest, SingleSegmentIsAlsoTheKeyAndEveryBalancerDelivers) {
  const std::vector<std::string> balancers = {"Hash", "CRC32Balancer", "ReferenceHash", "Murmur2Balancer"};
  std::map<std::string, Inbox> inboxes;  // outlives the client that fills it
  auto subscriber = Client();
  for (const auto& balancer : balancers) {
    // With three partitions the partitioner has a real choice, and the message must arrive
    // whichever it picks.
    cluster_.CreateTopic("single" + balancer, 3);
    subscriber->Consume(ctx::Background(), {"single" + balancer}, -1, inboxes[balancer].handler());
  }
  for (const auto& balancer : balancers) {
    SCOPED_TRACE(balancer);
    std::string topic = "single" + balancer;
    config_.balancer = balancer;
    // The partitioner is fixed when the producer is created, so each balancer needs a new client.
    auto publisher = Client();
    Inbox& inbox = inboxes[balancer];
    // The consumer starts at the end of the topic, so a message sent before it has its partitions
    // would be missed; a single Publish here would be a race.
    ASSERT_TRUE(PublishUntilReceived(*publisher, {topic}, "x", inbox));
    // The handler's topic is the Kafka topic, "/" and the key. A lone segment serves as both,
    // giving "singleHash/singleHash".
    EXPECT_EQ(inbox.messages().front().topic, topic + "/" + topic);
    EXPECT_EQ(inbox.messages().front().parts, (std::vector<std::string>{topic, topic}));
  }
  // Unsubscribing changes nothing: the subscription lasts until the client closes.
  subscriber->UnSubscription(ctx::Background(), {"singleHash"});
  EXPECT_EQ(subscriber->Sessions({"singleHash"}), 1);
  ASSERT_TRUE(PublishUntilReceived(*subscriber, {"singleHash"}, "still", inboxes["Hash"]));
}

TEST_F(KafkaClientTest, BrokenSessionRestartsOnlyItsOwnSubscription) {
  cluster_.CreateTopic("broken");
  cluster_.CreateTopic("steady");
  // Short metadata refreshes let the consumers see the topic error soon; a short session
  // lets the group drop a closed member that could not say goodbye.
  Inbox broken, steady;
  auto client = Client({{"topic.metadata.refresh.interval.ms", "300"},
                        {"session.timeout.ms", "3000"},
                        {"heartbeat.interval.ms", "300"}});
  client->Consume(ctx::Background(), {"broken", "#"}, 3, broken.handler());
  client->Consume(ctx::Background(), {"steady", "#"}, 3, steady.handler());
  ASSERT_TRUE(PublishUntilReceived(*client, {"broken", "p", "1"}, "b1", broken));
  ASSERT_TRUE(PublishUntilReceived(*client, {"steady", "p", "1"}, "s1", steady));

  // An authorization failure is not among the transient errors, so it ends the session; an unknown
  // topic would only be logged and the same consumer kept.
  cluster_.SetTopicError("broken", RD_KAFKA_RESP_ERR_TOPIC_AUTHORIZATION_FAILED);
  // At least 2, not exactly 2: while the error stands, a restarted session can fail again and
  // raise the count further.
  ASSERT_TRUE(Eventually([&] { return client->Sessions({"broken", "#"}) >= 2; }, std::chrono::seconds(60)));
  cluster_.SetTopicError("broken", RD_KAFKA_RESP_ERR_NO_ERROR);

  EXPECT_TRUE(PublishUntilReceived(*client, {"broken", "p", "2"}, "b2", broken));
  EXPECT_TRUE(PublishUntilReceived(*client, {"steady", "p", "2"}, "s2", steady));
  EXPECT_EQ(client->Sessions({"steady", "#"}), 1);
}

// The broker goes away: what is published meanwhile waits, and goes out in order once a
// broker answers again; beyond the bound the oldest are dropped and the drop is logged.
// The callbacks hear of the loss and of the new connection.
TEST_F(KafkaClientTest, MessagesPublishedWhileTheBrokerIsAwayGoOutInOrderWhenItReturns) {
  testing_support::CapturedLog log(4);
  cluster_.CreateTopic("away", 1);
  Inbox inbox;
  auto subscriber = Client();
  subscriber->Consume(ctx::Background(), {"away", "#"}, 3, inbox.handler());
  // Set after the subscriber was built, so the bound of 30 applies to the publisher alone.
  config_.offline_buffer = 30;
  auto publisher = Client({{"reconnect.backoff.max.ms", "500"}});
  auto events = std::make_shared<testing::CountingCallback>();
  publisher->Callback(events);
  ASSERT_TRUE(PublishUntilReceived(*publisher, {"away", "p", "before"}, "before", inbox));

  cluster_.SetBrokerUp(false);
  // Publishing starts only once the loss is noticed, so that all 40 messages go to the offline
  // buffer.
  ASSERT_TRUE(Eventually([&] { return events->losses.load() == 1; }, std::chrono::seconds(60)));
  for (int i = 0; i < 40; ++i) {
    EXPECT_NO_THROW(publisher->Publish(ctx::Background(), {"away", "p", "down"}, std::to_string(i)));
  }
  EXPECT_EQ(log.Count("WARN", "丢弃最早的消息"), 1);
  cluster_.SetBrokerUp(true);
  // The buffer is sent in order, so the arrival of the newest message, 39, means the earlier ones
  // have been sent.
  ASSERT_TRUE(Eventually([&] { return inbox.Has("39"); }, std::chrono::seconds(90)));
  // The callbacks are told after the flush, so the count can still be 0 when 39 arrives.
  EXPECT_TRUE(Eventually([&] { return events->connects.load() == 1; }));

  // 40 messages into 30 places drop 0 to 9 and keep 10 to 39.
  EXPECT_EQ(testing::PayloadsOfPart(inbox, "down"), testing::Numbered(10, 40)) << "the newest 30, in the order published";
  EXPECT_NO_THROW(publisher->Publish(ctx::Background(), {"away", "p", "after"}, "after"));
  EXPECT_TRUE(Eventually([&] { return inbox.Has("after"); }));
}

TEST_F(KafkaClientTest, PublishAfterCloseFails) {
  auto client = Client();
  client->Close();
  try {
    // The segments are valid on purpose: they are checked before the closed producer is noticed.
    client->Publish(ctx::Background(), {"data", "p"}, "x");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "客户端为空");
  }
}

}  // namespace
}  // namespace mq

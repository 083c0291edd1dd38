#include "lib/mq/rabbitmq_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "lib/crypto/random_id.h"
#include "lib/mq/test_support.h"
#include "lib/testing/servers.h"
#include "lib/testing/server_turn.h"

namespace mq {
namespace {

using testing::CountingCallback;
using testing::Eventually;
using testing::ExpectReceivingAgainAfterBrokerRestart;
using testing::HostPort;
using testing::Inbox;
using testing::PublishUntilReceived;

TEST(RabbitNamesTest, URLAndQueueNames) {
  settings::RabbitMQ s;
  s.username = "u";
  s.password = "pw";
  s.host = "mq";
  s.port = 5672;
  s.vhost = "core";
  EXPECT_EQ(RabbitURL(s), "amqp://u:pw@mq:5672/core");
  EXPECT_EQ(RabbitQueueName("core", "tabledata.#"), "core.tabledata.#");
  EXPECT_EQ(RabbitQueueName("", "tabledata.#"), "tabledata.#");
}

class RabbitClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string address;
    REQUIRE_SERVER(address, "CORE_TEST_RABBITMQ");
    std::tie(config_.host, config_.port) = HostPort(address);
    config_.username = config_.password = "guest";
    project_ = "p" + crypto::NewObjectID();
    config_.exchange = "core.test";
    config_.queue = "core." + project_;
  }

  testing::Watchdog watchdog_;
  settings::RabbitMQ config_;
  std::string project_;
};

TEST_F(RabbitClientTest, FailedDialFails) {
  settings::RabbitMQ closed = config_;
  closed.port = 1;
  try {
    NewRabbitClient(closed);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("创建AMQP客户端错误: ", 0), 0u) << e.what();
  }
  settings::RabbitMQ wrong = config_;
  wrong.password = "wrong";
  EXPECT_THROW(NewRabbitClient(wrong), std::exception);
}

TEST_F(RabbitClientTest, SubscriptionsWithDifferentKeysGetOnlyTheirOwnMessages) {
  Inbox tabledata, data;  // outlive the client that fills them
  auto client = NewRabbitClient(config_);
  client->Consume(ctx::Background(), {"tabledata", project_, "#"}, 3, tabledata.handler());
  client->Consume(ctx::Background(), {"data", project_, "#"}, 3, data.handler());
  for (int i = 0; i < 5; ++i) {
    client->Publish(ctx::Background(), {"tabledata", project_, "t", std::to_string(i)}, "tabledata");
    client->Publish(ctx::Background(), {"data", project_, "t", std::to_string(i)}, "data");
  }
  ASSERT_TRUE(tabledata.WaitFor(5));
  ASSERT_TRUE(data.WaitFor(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing more may come
  for (const auto& m : tabledata.messages()) EXPECT_EQ(m.payload, "tabledata") << m.topic;
  for (const auto& m : data.messages()) EXPECT_EQ(m.payload, "data") << m.topic;
  EXPECT_EQ(tabledata.size(), 5u);
  EXPECT_EQ(data.size(), 5u);
  EXPECT_EQ(data.messages().front().parts, (std::vector<std::string>{"data", project_, "t.0"}));

  // Unsubscribing ends that subscription only.
  client->UnSubscription(ctx::Background(), {"data", project_, "#"});
  client->Publish(ctx::Background(), {"data", project_, "late"}, "data");
  ASSERT_TRUE(PublishUntilReceived(*client, {"tabledata", project_, "late"}, "late", tabledata));
  EXPECT_EQ(data.size(), 5u);
}

TEST_F(RabbitClientTest, ContextValuesNameExchangeAndQueue) {
  config_.exchange.clear();
  Inbox first, second;
  auto client = NewRabbitClient(config_);
  auto noop = [](auto&, auto&, auto&) {};
  // Neither a setting nor a context value: nothing to publish to.
  try {
    client->Publish(ctx::Background(), {"tabledata", project_}, "x");
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "context exchange not found");
  }
  EXPECT_THROW(client->Consume(ctx::Background(), {"tabledata", "#"}, 3, noop), std::invalid_argument);

  ctx::Context c = ctx::Background().With(kExchangeKey, std::string("core.ctx")).With(kQueueKey, "q." + project_);
  // Two subscriptions on one queue name share the queue: each message reaches one of them.
  client->Consume(c, {"tabledata", project_, "#"}, 3, first.handler());
  auto other = NewRabbitClient(config_);
  other->Consume(c, {"tabledata", project_, "#"}, 3, second.handler());
  for (int i = 0; i < 10; ++i) client->Publish(c, {"tabledata", project_, std::to_string(i)}, std::to_string(i));
  ASSERT_TRUE(Eventually([&] { return first.size() + second.size() == 10; }));
  EXPECT_GT(first.size(), 0u);
  EXPECT_GT(second.size(), 0u);
}

TEST_F(RabbitClientTest, RefusedDeclarationKeepsTheConnection) {
  Inbox inbox;
  auto client = NewRabbitClient(config_);
  auto callback = std::make_shared<CountingCallback>();
  client->Callback(callback);
  client->Consume(ctx::Background(), {"data", project_, "#"}, 3, inbox.handler());
  // The default exchange "amq.direct" exists with another kind: the server refuses it.
  ctx::Context direct = ctx::Background().With(kExchangeKey, std::string("amq.direct"));
  EXPECT_THROW(client->Publish(direct, {"data", project_}, "x"), std::exception);
  ASSERT_TRUE(PublishUntilReceived(*client, {"data", project_, "next"}, "next", inbox));
  EXPECT_EQ(callback->losses.load(), 0);
}

TEST_F(RabbitClientTest, SurvivesBrokerRestart) {
  std::string ctl, address;
  REQUIRE_SERVER(ctl, "CORE_TEST_RABBITMQ_CTL");
  REQUIRE_SERVER(address, "CORE_TEST_RABBITMQ_RESTART");
  const testing_support::ServerTurn turn(ctl);  // no other test restarts it meanwhile
  std::tie(config_.host, config_.port) = HostPort(address);
  Inbox inbox;
  auto client = NewRabbitClient(config_, {std::chrono::milliseconds(200), std::chrono::milliseconds(1000)});
  auto callback = std::make_shared<CountingCallback>();
  client->Callback(callback);
  client->Consume(ctx::Background(), {"data", project_, "#"}, 3, inbox.handler());
  // The subscription dials again and declares its queue anew; a publish meanwhile waits.
  ExpectReceivingAgainAfterBrokerRestart(*client, *callback, ctl, project_, inbox, false);
}

}  // namespace
}  // namespace mq

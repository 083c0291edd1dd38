// Two instances over one database, each with its own layout caches and broker client: a
// model changed through one is forgotten by the other, whose next record layout then
// holds the new field.
#include "core/model/events/model_changes.h"

#include <gtest/gtest.h>

#include "core/model/events/logic_events.h"
#include "core/model/write/logic_write_test_support.h"
#include "lib/mq/factory.h"
#include "lib/mq/mq.h"
#include "lib/mq/test_support.h"

namespace model {
namespace {

using testing::Doc;

class ModelChangesTest : public testing::LogicWriteTest {
 protected:
  std::shared_ptr<mq::MQ> Broker() {
    settings::MQ config;
    config.mq_type = "MQTT";
    std::tie(config.mqtt.host, config.mqtt.port) = mq::testing::HostPort(mqtt_);
    auto client = mq::NewMQ(config);
    clients_.push_back(client);
    return client;
  }

  void TearDown() override {
    listeners_.clear();
    for (auto& client : clients_) client->Close();
    LogicWriteTest::TearDown();
  }

  mq::testing::Watchdog watchdog_;
  std::string mqtt_;
  std::vector<std::shared_ptr<mq::MQ>> clients_;
  std::vector<std::unique_ptr<changes::Listener>> listeners_;
};

TEST_P(ModelChangesTest, AnotherInstanceForgetsAChangedModel) {
  REQUIRE_SERVER(mqtt_, "CORE_TEST_MQTT");
  auto writer = MakeLogic(Broker());
  const json::object before = Doc(R"({"id": "m1", "title": "甲", "schema": {"properties": {"a": {"type": "string"}}}})");
  writer->Create(c_, project_, user_, before);

  // The other instance: its own caches and store, listening on its own connection.
  auto other_caches = std::make_shared<layout::LayoutCaches>();
  store::TableSchema other(client_, other_caches);
  listeners_.push_back(std::make_unique<changes::Listener>(Broker(), other_caches, nullptr, "other"));
  listeners_.back()->Start();
  ASSERT_NE(other.layouts().GetRecordLayout(project_, before)->FindColumn("a"), nullptr);

  writer->Update(c_, project_, user_, "m1",
                 Doc(R"({"schema": {"properties": {"a": {"type": "string"}, "b": {"type": "number"}}}})"));
  ASSERT_TRUE(mq::testing::Eventually([&] { return other_caches->table_data.Get(project_)->Get("m1") == nullptr; }));
  // Built again from the stored model, the layout holds the new field.
  const json::object stored = Stored("m1");
  EXPECT_NE(other.layouts().GetRecordLayout(project_, stored)->FindColumn("b"), nullptr);
}

TEST_P(ModelChangesTest, TheAnnouncingInstanceForgetsAtOnce) {
  const json::object definition = Doc(R"({"id": "m2", "schema": {"properties": {"a": {"type": "string"}}}})");
  store_->layouts().GetRecordLayout(project_, definition);
  store_->layouts().GetTableEmptyStruct(project_, definition);
  ASSERT_NE(store_->caches().table_data.Get(project_)->Get("m2"), nullptr);
  logic::Deps deps;
  deps.store = store_;
  logic::announceModelChange(deps, c_, project_, "m2");  // no broker: only this instance
  EXPECT_EQ(store_->caches().table_data.Get(project_)->Get("m2"), nullptr);
  EXPECT_EQ(store_->caches().table.Get(project_)->Get("m2"), nullptr);
}

// Every instance forgets the changed model whatever the broker settings share out: MQTT
// shared subscriptions and one Kafka consumer group for the deployment would hand each
// message to a single instance and leave the others with the old layout.
TEST_P(ModelChangesTest, EveryInstanceForgetsUnderSharedSubscriptionsAndConsumerGroups) {
  std::string mqtt, rabbit;
  REQUIRE_SERVER(mqtt, "CORE_TEST_MQTT");
  REQUIRE_SERVER(rabbit, "CORE_TEST_RABBITMQ");
  mq::testing::MockKafkaCluster kafka;
  kafka.CreateTopic(std::string(changes::kTopic));
  struct Case {
    const char* name;
    std::function<void(settings::MQ&)> configure;
    bool repeat;  // Kafka consumers join their groups after a while: publish until received
  } cases[] = {
      {"MQTT shared subscriptions",
       [&](settings::MQ& c) {
         c.mq_type = "MQTT";
         std::tie(c.mqtt.host, c.mqtt.port) = mq::testing::HostPort(mqtt);
         c.mqtt.enable_sub_share = true;
         c.mqtt.server_name = "core";
       },
       false},
      {"Kafka with one group id",
       [&](settings::MQ& c) {
         c.mq_type = "KAFKA";
         c.kafka.brokers = {kafka.bootstraps()};
         c.kafka.group_id = "core";
       },
       true},
      {"RabbitMQ",
       [&](settings::MQ& c) {
         c.mq_type = "RABBIT";
         std::tie(c.rabbitmq.host, c.rabbitmq.port) = mq::testing::HostPort(rabbit);
         c.rabbitmq.username = c.rabbitmq.password = "guest";
         c.rabbitmq.exchange = "core.changes";
         c.rabbitmq.queue = "core." + project_;
       },
       false},
  };
  int round = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string model = "m" + std::to_string(++round);
    const auto broker = [&] {
      settings::MQ config;
      tc.configure(config);
      auto client = mq::NewMQ(config);
      clients_.push_back(client);
      return client;
    };
    auto writer_mq = broker();
    auto writer = MakeLogic(writer_mq);
    const json::object before =
        Doc(R"({"id":")" + model + R"(","title":")" + model + R"(","schema":{"properties":{"a":{"type":"string"}}}})");
    writer->Create(c_, project_, user_, before);
    listeners_.push_back(std::make_unique<changes::Listener>(writer_mq, store_->SharedCaches(), nullptr, "writer"));
    listeners_.back()->Start();

    // Three more instances, each with its own caches, store and broker connection.
    std::vector<std::shared_ptr<layout::LayoutCaches>> caches;
    std::vector<std::unique_ptr<store::TableSchema>> stores;
    for (int i = 0; i < 3; ++i) {
      caches.push_back(std::make_shared<layout::LayoutCaches>());
      stores.push_back(std::make_unique<store::TableSchema>(client_, caches.back()));
      listeners_.push_back(
          std::make_unique<changes::Listener>(broker(), caches.back(), nullptr, "other" + std::to_string(i)));
      listeners_.back()->Start();
      ASSERT_NE(stores.back()->layouts().GetRecordLayout(project_, before)->FindColumn("a"), nullptr);
    }
    const auto all_forgot = [&] {
      for (const auto& c : caches) {
        if (c->table_data.Get(project_)->Get(model) != nullptr) return false;
      }
      return true;
    };
    const json::object added = Doc(R"({"schema":{"properties":{"a":{"type":"string"},"b":{"type":"number"}}}})");
    writer->Update(c_, project_, user_, model, added);
    if (tc.repeat) {
      ASSERT_TRUE(mq::testing::Eventually([&] {
        if (!all_forgot()) writer->Update(c_, project_, user_, model, added);
        return all_forgot();
      }));
    } else {
      ASSERT_TRUE(mq::testing::Eventually(all_forgot));
    }
    // Each builds the layout again from the stored model: the new field is there to write.
    const json::object stored = Stored(model);
    for (const auto& s : stores) EXPECT_NE(s->layouts().GetRecordLayout(project_, stored)->FindColumn("b"), nullptr);
    listeners_.clear();
    // Closed while their brokers still run: a Kafka consumer closed after its cluster is
    // gone waits out its session before it lets go.
    for (auto& client : clients_) client->Close();
    clients_.clear();
  }
}

// A broker client that records the callbacks and subscriptions it is given.
class RecordingMQ : public mq::MQ {
 public:
  void Callback(std::shared_ptr<mq::Callback> callback) override { callbacks.push_back(std::move(callback)); }
  void Consume(const ctx::Context&, const std::vector<std::string>&, int, mq::Handler) override { ++subscriptions; }
  void Publish(const ctx::Context&, const std::vector<std::string>&, std::string_view) override {}
  void UnSubscription(const ctx::Context&, const std::vector<std::string>&) override {}
  void Close() override {}
  std::vector<std::shared_ptr<mq::Callback>> callbacks;
  int subscriptions = 0;
};

// Changes announced while an instance's broker connection was down never reach it: on the
// new connection it subscribes again and builds every layout anew from the stored models.
TEST_P(ModelChangesTest, AReconnectedInstanceForgetsEveryLayout) {
  auto broker = std::make_shared<RecordingMQ>();
  changes::Listener listener(broker, store_->SharedCaches(), nullptr, "me");
  listener.Start();
  ASSERT_EQ(broker->callbacks.size(), 1u);
  const json::object m = Doc(R"({"id":"m9","schema":{"properties":{"a":{"type":"string"}}}})");
  store_->layouts().GetRecordLayout(project_, m);
  store_->layouts().GetRecordLayout(project_ + "x", m);
  broker->callbacks.front()->Connect(*broker);
  EXPECT_EQ(broker->subscriptions, 2);
  EXPECT_EQ(store_->caches().table_data.Get(project_)->Get("m9"), nullptr);
  EXPECT_EQ(store_->caches().table_data.Get(project_ + "x")->Get("m9"), nullptr);
  listener.Stop();
}

INSTANTIATE_TEST_SUITE_P(SQLite, ModelChangesTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace model

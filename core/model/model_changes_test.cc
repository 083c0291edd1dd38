// Two instances over one database, each with its own layout caches and broker client: a
// model changed through one is forgotten by the other, whose next record layout then
// holds the new field.
#include "core/model/model_changes.h"

#include <gtest/gtest.h>

#include "core/model/logic_events.h"
#include "core/model/logic_write_test_support.h"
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
  ASSERT_NE(other.GetRecordLayout(project_, before)->FindColumn("a"), nullptr);

  writer->Update(c_, project_, user_, "m1",
                 Doc(R"({"schema": {"properties": {"a": {"type": "string"}, "b": {"type": "number"}}}})"));
  ASSERT_TRUE(mq::testing::Eventually([&] { return other_caches->table_data.Get(project_)->Get("m1") == nullptr; }));
  // Built again from the stored model, the layout holds the new field.
  const json::object stored = Stored("m1");
  EXPECT_NE(other.GetRecordLayout(project_, stored)->FindColumn("b"), nullptr);
}

TEST_P(ModelChangesTest, TheAnnouncingInstanceForgetsAtOnce) {
  const json::object definition = Doc(R"({"id": "m2", "schema": {"properties": {"a": {"type": "string"}}}})");
  store_->GetRecordLayout(project_, definition);
  store_->GetTableEmptyStruct(project_, definition);
  ASSERT_NE(store_->caches().table_data.Get(project_)->Get("m2"), nullptr);
  logic::Deps deps;
  deps.store = store_;
  logic::announceModelChange(deps, c_, project_, "m2");  // no broker: only this instance
  EXPECT_EQ(store_->caches().table_data.Get(project_)->Get("m2"), nullptr);
  EXPECT_EQ(store_->caches().table.Get(project_)->Get("m2"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(SQLite, ModelChangesTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace model

// The broker messages of the model writes, taken by a subscriber on the real broker in the
// order they arrive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/events/logic_events_test_support.h"
#include "core/model/write/logic_write_test_support.h"
#include "core/oplog/face/writer.h"
#include "core/oplog/logic.h"

namespace model {
namespace {

using testing::Doc;

class ModelWriteMessagesTest : public testing::LogicWriteTest {
 protected:
  void SetUp() override {
    LogicWriteTest::SetUp();
    if (!client_) return;
    std::string address;
    REQUIRE_SERVER(address, "CORE_TEST_MQTT");
    broker_.Start(address, project_);
    logic::Deps deps;
    deps.store = store_;
    deps.db = client_;
    deps.mq = broker_.publisher();
    deps.log = oplog::logic::NewWriter(client_, oplog::logic::NewLog(client_), deps.mq);
    deps.flows = std::make_shared<testing::RecordingTriggers>();
    deps.roles = std::make_shared<testing::EveryoneAdministers>();
    deps.role_edits = role_edits_;
    logic_ = std::make_unique<logic::TableSchema>(logic::Settings{"root"}, std::move(deps));
  }
  void TearDown() override {
    broker_.Stop();
    LogicWriteTest::TearDown();
  }

  // The first segments of each message's topic ("searchRelate/add", "logHandle", ...).
  std::vector<std::string> Kinds(const std::vector<mq::testing::Received>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) {
      const auto at = m.topic.find("/" + project_ + "/");
      out.push_back(m.topic.substr(0, at));
    }
    return out;
  }

  mq::testing::Watchdog watchdog_;
  testing::BrokerSubscriber broker_;
};

constexpr const char* kRelated = R"({"id": "m1", "title": "甲", "schema": {"properties": {
    "look": {"type": "string", "config": "查找引用"},
    "sum": {"type": "number", "config": "公式"},
    "a": {"type": "string"}}}})";

TEST_P(ModelWriteMessagesTest, CreateAnnouncesRelateFieldsThenItsLog) {
  Create(kRelated);
  EXPECT_EQ(Kinds(broker_.Take()), (std::vector<std::string>{"searchRelate/add", "formulaRelate/add", "logHandle"}));

  // Between services: the relate messages still go out, the log does not.
  const logic::Caller service{"u1", "", "service"};
  json::object second = Doc(kRelated);
  second["id"] = "m2";
  second["title"] = "乙";
  logic_->Create(c_, project_, service, second);
  EXPECT_EQ(Kinds(broker_.Take()), (std::vector<std::string>{"searchRelate/add", "formulaRelate/add"}));

  // Without such fields only the log.
  Create(R"({"id": "m3", "title": "丙"})");
  EXPECT_EQ(Kinds(broker_.Take()), (std::vector<std::string>{"logHandle"}));
}

TEST_P(ModelWriteMessagesTest, UpdateSendsItsMessagesAfterTheWrite) {
  Create(kRelated);
  broker_.Take();

  // A title alone: the edit log, then the change every instance hears.
  logic_->Update(c_, project_, user_, "m1", Doc(R"({"title": "新"})"));
  auto messages = broker_.Take();
  EXPECT_EQ(Kinds(messages), (std::vector<std::string>{"logHandle", "tableSchemaChange"}));
  const json::value log = json::Parse(messages[0].payload);
  EXPECT_EQ(log.at("logHandleAction"), "edit");
  EXPECT_TRUE(log.as_object().contains("oldData"));

  // A removed formula field: its "change" message comes before the log.
  logic_->Update(c_, project_, user_, "m1", Doc(R"({"schema": {"properties": {
      "look": {"type": "string", "config": "查找引用"}, "a": {"type": "string"}}}})"));
  EXPECT_EQ(Kinds(broker_.Take()), (std::vector<std::string>{"formulaRelate/change", "logHandle", "tableSchemaChange"}));
}

TEST_P(ModelWriteMessagesTest, CronTaskOnlyWhenTimeWindowsChange) {
  Create(R"({"id": "dev", "title": "设备", "function": ["device", "computed"], "device": {"tags": []},
    "computed": {"tags": [{"id": "c1", "name": "累计", "startTime": {"hms": "8:0:0"}}]}})");
  const json::value stored = Stored("dev").at("computed");
  const std::string computed = stored.is_string() ? std::string(stored.get_string()) : json::Marshal(stored);
  broker_.Take();

  const logic::Caller service{"u1", "", "service"};
  // The stored data points sent unchanged: no notice.
  logic_->Update(c_, project_, service, "dev", Doc(std::string(R"({"computed": )") + computed + "}"));
  EXPECT_EQ(Kinds(broker_.Take()), (std::vector<std::string>{"tableSchemaChange"}));
  // Without `computed` the windows the scheduler knows are gone from the document.
  logic_->Update(c_, project_, service, "dev", Doc(R"({"title": "设备"})"));
  EXPECT_EQ(Kinds(broker_.Take()), (std::vector<std::string>{"cronTask", "tableSchemaChange"}));
}

INSTANTIATE_TEST_SUITE_P(SQLite, ModelWriteMessagesTest, ::testing::Values(db::testing::EngineKind::kSQLite),
                         db::testing::EngineName);

}  // namespace
}  // namespace model

// The model change logs and the derived-field messages, on every engine with the real
// operation log and the test MQTT broker.
#include <gtest/gtest.h>

#include <vector>

#include "core/model/logic_impl.h"
#include "core/model/events/logic_events.h"
#include "core/model/events/logic_events_test_support.h"
#include "core/model/store/store_test_support.h"
#include "core/oplog/face/writer.h"
#include "core/oplog/logic.h"
#include "lib/entity/kinds.h"
#include "lib/mq/test_support.h"
#include "lib/testing/captured_log.h"
#include "lib/testing/pattern.h"

namespace model {
namespace {

using logic::Caller;
using logic::TableLogEntry;
using testing::Doc;

// Fixture for the change-log writers, run on each database engine. The log writer publishes
// through the broker's publisher, so broker_ sees the "logHandle" messages, while triggers_
// records the flows. deps_.background stays unset, so StartTableFlows runs the flow inline, before
// the write returns.
class ModelEventsTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Without a client the rest is skipped. gtest still calls TearDown after an early return here,
    // so broker_.Stop() also has to accept a subscriber that was never started.
    if (!client_) return;
    std::string address;
    REQUIRE_SERVER(address, "CORE_TEST_MQTT");
    broker_.Start(address, project_);
    triggers_ = std::make_shared<testing::RecordingTriggers>();
    deps_.store = store_;
    deps_.db = client_;
    deps_.mq = broker_.publisher();
    // The writer must publish to the broker that broker_ listens on; otherwise the tests would
    // wait for announcements that do not arrive.
    deps_.log = oplog::logic::NewWriter(client_, oplog::logic::NewLog(client_), deps_.mq);
    deps_.flows = triggers_;
  }
  void TearDown() override {
    broker_.Stop();
    StoreTest::TearDown();
  }

  // Replaces the project's settings: the earlier rows are deleted before the new one is saved, so
  // the limits of one case do not carry over into the next.
  void SetSettings(std::string_view doc) {
    const auto& kind = entity::SettingSchemaNoStruct();
    client_->CreateTable(c_, project_, kind.TableName(), kind.Table());
    db::QueryOption all;
    all.filter = json::object{{"id", json::object{{"$ne", ""}}}};
    client_->DeleteFilter(c_, project_, kind.TableName(), all);
    std::vector<db::Record> rows{{kind.ToEntity(Doc(doc)), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }

  int64_t LogRows() { return client_->Count(c_, project_, "log", db::QueryOption{}); }

  // The title "新表" differs from the titles inside the documents, which lets a test tell the
  // event's "tableTitle", taken from the entry, from "dataTmpName", taken from the documents.
  static TableLogEntry Edit(json::object now, json::object before) {
    return TableLogEntry{"u1", "表修改", "表修改", "m1", std::move(now), std::move(before), "新表"};
  }

  mq::testing::Watchdog watchdog_;
  testing::BrokerSubscriber broker_;
  std::shared_ptr<testing::RecordingTriggers> triggers_;
  logic::Deps deps_;
  // The request type must not be "service": WriteModelLog returns at once for it and nothing would
  // be stored.
  Caller caller_{"u1", "10.0.0.7", "user"};
};

TEST_P(ModelEventsTest, EachChangeIsStoredAnnouncedAndStartsItsFlows) {
  struct Case {
    const char* name;
    bool deletion;
    TableLogEntry entry;
    const char* action;
    // The title of the new document, or the old document's when the new one has none: the third
    // case sends no new title and shows "旧".
    const char* shown_name;  // dataTmpName
    // The old document cut down to the keys the new one also has: in the second case "onlyOld" is
    // missing from the new document and is dropped. A creation passes an empty object and gets
    // "{}"; a deletion passes a null pointer and gets no key.
    const char* old_data;    // the published "oldData"; nullptr: no such key
  };
  const Case cases[] = {
      {"creation", false,
       {"u1", "表增加", "表增加", "m1", Doc(R"({"id":"m1","title":"泵","schema":{}})"), json::object(), "泵"},
       "add", "泵", "{}"},
      {"update keeps only the old values of shared keys", false,
       Edit(Doc(R"({"id":"m1","title":"新","schema":{"a":1},"onlyNew":1})"),
            Doc(R"({"id":"m1","title":"旧","schema":{"b":2},"onlyOld":2})")),
       "edit", "新", R"({"id":"m1","title":"旧","schema":{"b":2}})"},
      {"update without a new title shows the old one", false,
       Edit(Doc(R"({"id":"m1","schema":{}})"), Doc(R"({"id":"m1","title":"旧"})")), "edit", "旧", R"({"id":"m1"})"},
      {"deletion", true,
       {"u1", "表删除", "表删除", "m1", Doc(R"({"id":"m1","title":"泵"})"), json::value(), "泵"}, "delete", "泵",
       nullptr},
  };
  // triggers_ keeps its calls across the cases, so the expected number grows from 1 to 4 and the
  // last call belongs to the current case.
  size_t flows = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    if (tc.deletion) {
      logic::writeTableDeleteLog(deps_, c_, project_, caller_, tc.entry);
    } else {
      logic::writeTableLog(deps_, c_, project_, caller_, tc.entry);
    }
    // The announcement may reach the broker after a marker sent at once on a loaded
    // machine: taken until it came (or the wait's generous limit).
    std::vector<mq::testing::Received> got;
    mq::testing::Eventually([&] {
      for (auto& m : broker_.Take()) got.push_back(std::move(m));
      return !got.empty();
    });
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].parts.size(), 3u);
    EXPECT_EQ(got[0].parts[0], "logHandle");
    EXPECT_EQ(got[0].parts[1], project_);
    const std::string log_id = got[0].parts[2];
    EXPECT_EQ(log_id.size(), 24u);
    ASSERT_TRUE(oplog::logic::NewLog(client_)->Get(c_, project_, log_id)) << "the announced entry is stored";

    json::object body = json::Parse(got[0].payload).as_object();
    EXPECT_EQ(body.at("id"), json::value(log_id));
    EXPECT_EQ(body.at("type"), json::value(tc.entry.type));
    EXPECT_EQ(body.at("message"), json::value(tc.entry.message));
    EXPECT_EQ(body.at("remoteAddr"), "10.0.0.7");
    EXPECT_EQ(body.at("dataTmpName"), tc.shown_name);
    EXPECT_EQ(body.at("objTmpName"), tc.shown_name);
    EXPECT_EQ(body.at("data"), tc.entry.new_data.is_null() ? json::value(json::object()) : tc.entry.new_data);
    EXPECT_EQ(body.at("logHandleType"), "table");
    EXPECT_EQ(body.at("logHandleAction"), tc.action);
    if (tc.old_data) {
      EXPECT_EQ(body.at("oldData"), json::Parse(tc.old_data));
    } else {
      EXPECT_FALSE(body.contains("oldData"));
    }

    auto calls = triggers_->WaitFor(++flows);
    ASSERT_EQ(calls.size(), flows);
    const auto& call = calls.back();
    EXPECT_EQ(call.project, project_);
    EXPECT_EQ(call.trigger_type, "user");
    EXPECT_EQ(call.user_id, "u1");
    EXPECT_EQ(call.event.at("table"), "m1") << "the model id as text, not the entry's model object";
    EXPECT_EQ(call.event.at("tableTitle"), json::value(tc.entry.title));
    EXPECT_EQ(call.event.at("type"), json::value(tc.entry.type));
    EXPECT_EQ(call.event.at("id"), json::value(log_id));
    EXPECT_TRUE(testing_support::FullMatch(std::string(call.event.at("time").as_string()),
                                           R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"));
  }
}

// The flow throws inside the write call, yet the write must return normally: the task catches the
// exception and logs it.
TEST_P(ModelEventsTest, AFailingFlowIsOnlyLogged) {
  testing_support::CapturedLog log;
  triggers_->fail = true;
  logic::writeTableDeleteLog(deps_, c_, project_, caller_,
                             {"u1", "表删除", "表删除", "m1", Doc(R"({"id":"m1","title":"泵"})"), {}, "泵"});
  EXPECT_EQ(broker_.Take().size(), 1u) << "the entry is announced before the flows start";
  // RecordingTriggers records the call before it throws, so this wait says nothing about the log
  // line, which is awaited on its own.
  triggers_->WaitFor(1);
  EXPECT_TRUE(mq::testing::Eventually([&] { return log.Count("ERROR", "触发流程失败,flows unreadable") == 1; }));
  EXPECT_EQ(log.Count("ERROR", "表修改 "), 1) << "deletions log the text of modifications";
  EXPECT_EQ(log.Count("ERROR", "流程触发删除数据表"), 1) << "the task's module name rides along";
}

TEST_P(ModelEventsTest, AnEntryNotStoredIsNeitherAnnouncedNorStartsFlows) {
  // One entry is there already, so a limit of one row is reached.
  logic::writeTableLog(deps_, c_, project_, caller_, Edit(Doc(R"({"title":"a"})"), {}));
  ASSERT_EQ(broker_.Take().size(), 1u);
  triggers_->WaitFor(1);
  struct Case {
    const char* name;
    const char* settings;
    const char* request_type;
  };
  // Each case has one reason to be refused: the row already stored reaches a maxCount of 1, the
  // rule sets the entry's type to false, or the request type ends the writer before it uses the
  // log.
  const Case cases[] = {
      {"count limit reached", R"({"id":"s","log":{"logCountLimit":{"maxCount":1}}})", "user"},
      {"save rule turns the type off", R"({"id":"s","logSaveRule":{"表修改":false}})", "user"},
      {"a call between services", R"({"id":"s"})", "service"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    SetSettings(tc.settings);
    // Counted after the settings are in place, so that only the write below can change the number.
    const int64_t rows = LogRows();
    Caller caller = caller_;
    caller.request_type = tc.request_type;
    logic::writeTableLog(deps_, c_, project_, caller, Edit(Doc(R"({"title":"b"})"), Doc(R"({"title":"a"})")));
    EXPECT_EQ(LogRows(), rows);
    EXPECT_TRUE(broker_.Take().empty());
  }
  // A last stored entry: its flow is the second one, none of the refused ones started.
  SetSettings(R"({"id":"s"})");
  logic::writeTableLog(deps_, c_, project_, caller_, Edit(Doc(R"({"title":"last"})"), {}));
  ASSERT_EQ(broker_.Take().size(), 1u);
  // A flow started by a refused entry would have been recorded before this one, and calls[1] would
  // show "b" instead of "last".
  auto calls = triggers_->WaitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].event.at("dataTmpName"), "last");
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModelEventsTest);

}  // namespace
}  // namespace model

// The table-change flows: the event types, the watched tables, the range, the filled
// content and the trigger data of model and worksheet-dashboard events.
#include <gtest/gtest.h>

#include "core/flow/flow_test_support.h"

namespace flow::testing {
namespace {

class TableFlowTest : public FlowTest {
 protected:
  // The fixed keys are written after `extra`, so an `extra` that names the table, type or title is
  // overridden; tests that need a bad value change the returned event instead.
  static json::object Event(std::string_view type, std::string_view extra = "{}") {
    json::object e = Doc(extra);
    e["table"] = "M1";
    e["type"] = type;
    e["tableTitle"] = "水表";
    return e;
  }
  // Gives the message of the exception that refused the whole event, or "" when none was thrown. A
  // failure of a single flow does not show here, since the trigger only logs it.
  std::string Refusal(const json::object& event, const std::string& project) {
    try {
      triggers_->TriggerTableModifyFlow(c_, project, "user", "U1", event);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::vector<std::string> StartedIds() const {
    std::vector<std::string> ids;
    for (const auto& s : Starts()) ids.emplace_back(s.element.at("id").as_string());
    return ids;
  }
};

// Seven flows meet one event on M1. F1 and F7 start; F2, F4 and F5 fall out on the event type, F3
// on the table and F6 on the range, so each way of being skipped is seen once or more beside flows
// that do start.
TEST_F(TableFlowTest, AChangeStartsTheFlowsOfItsEventThatWatchItsTable) {
  // Event type and table both match here, which leaves the range "row" as the sole reason for the
  // failure.
  json::object ranged = Published("F6", Doc(R"({"eventType":"修改数据表","table":"M1","eventRange":"row"})"));
  Flows("表事件", json::array{
                      Published("F1", Doc(R"({"eventType":"修改数据表","table":[{"id":"M1"},{"id":"M2"}]})")),
                      Published("F2", Doc(R"({"eventType":"删除数据表","table":"M1"})")),
                      Published("F3", Doc(R"({"eventType":"修改数据表","table":{"id":"M2"}})")),
                      Published("F4", Doc(R"({"table":"M1"})")),
                      Published("F5", Doc(R"({"eventType":5,"table":"M1"})")),
                      ranged,
                      Published("F7", Doc(R"({"eventType":"修改数据表","eventRange":"table","table":{"id":"M1"},
                                              "content":"{{tableTitle}}由{{user.id}}修改"})")),
                  });
  // This uses the worksheet spelling, so the match with "修改数据表" also proves the mapping. The user
  // id feeds F7's template, and `data` and `oldData` are there to be seen removed.
  const json::object event = Event("工作表修改", R"({"data":{"a":1},"oldData":{"a":0},"user":{"id":"U1"}})");
  // Kept to show that the keys added and erased for each flow touch copies and not the caller's
  // event.
  const json::object before = event;
  testing_support::CapturedLog log;
  triggers_->TriggerTableModifyFlow(c_, project_, "service", "U1", event);
  EXPECT_EQ(event, before);

  const auto starts = Starts();
  ASSERT_EQ(StartedIds(), (std::vector<std::string>{"F1", "F7"}));
  EXPECT_EQ(starts[0].element.at("type"), json::value("worksheet"));
  // F1 was configured with a list of objects, but its start record holds the plain ids; F7's
  // single object becomes the text "M1".
  EXPECT_EQ(starts[0].element.at("_config"), json::Parse(R"({"eventType":"修改数据表","table":["M1","M2"]})"));
  EXPECT_EQ(starts[1].element.at("_config").at("table"), json::value("M1"));
  const json::object& d = starts[0].Data();
  EXPECT_EQ(d.at("#$table"), json::Parse(R"({"id":"M1","_tableName":"table","title":"水表"})"));
  EXPECT_EQ(d.at("time"), json::value("2024-03-05 14:07:09"));
  EXPECT_EQ(d.at("__triggerType__"), json::value("service"));
  EXPECT_EQ(d.at("__user__"), json::value("U1"));
  EXPECT_FALSE(d.contains("data") || d.contains("oldData") || d.contains("content"));
  // The template "{{tableTitle}}由{{user.id}}修改" takes 水表 from the event's title and U1 from its
  // nested user object.
  EXPECT_EQ(starts[1].Data().at("content"), json::value("水表由U1修改"));

  EXPECT_EQ(log.Count("DEBUG", "流程 F2 配置eventType不匹配"), 1);
  EXPECT_EQ(log.Count("DEBUG", "流程 F4 配置eventType不匹配"), 1);
  EXPECT_EQ(log.Count("DEBUG", "流程 F5 配置eventType不匹配"), 1);
  EXPECT_EQ(log.Count("ERROR", "流程 F6 范围字段值 row 未匹配到"), 1);
  // F3 watches only M2, so it must leave no trace at any level, unlike the flows with another
  // event type, which get a debug line.
  for (const auto& line : log.Lines()) EXPECT_EQ(line.find("F3"), std::string::npos) << line;
  EXPECT_EQ(log.Count("DEBUG", "流程 F7 推进到下一阶段成功"), 1);

  // A deletion starts the deletion flows; a type outside the table only flows without one.
  triggers_->TriggerTableModifyFlow(c_, project_, "user", "U1", Event("表删除"));
  // The calls of the first trigger are still recorded, so only the last id belongs to the
  // deletion.
  EXPECT_EQ(StartedIds().back(), "F2");
  // Without the clearing, F1, F7 and F2 would still be listed and the empty check below could not
  // hold.
  grpc_.ClearCalls();
  triggers_->TriggerTableModifyFlow(c_, project_, "user", "U1", Event("表增加"));
  EXPECT_TRUE(StartedIds().empty());
}

// The cases cover a dashboard given as an object, as a bare id, as an object whose id is not text,
// and as a number. The first three start the flow with whatever keys can be derived; the number
// fails it.
TEST_F(TableFlowTest, WorksheetDashboardEventsCarryTheDashboard) {
  const struct {
    const char* type;
    const char* dashboard;
    const char* keys;     // the dashboard keys of the trigger data
    const char* failure;  // logged instead of a start
  } kCases[] = {
      {"新增工作表画面", R"({"id":"B1","name":"总览"})",
       R"({"dashboardName":"总览","#$dashboard":{"B1":{"id":"B1","_tableName":"dashboard"}}})", ""},
      {"编辑工作表画面", R"("B1")", R"({"#$dashboard":{"B1":{"id":"B1","_tableName":"dashboard"}}})", ""},
      {"删除工作表画面", R"({"name":"总览","id":3})", R"({"dashboardName":"总览"})", ""},
      {"删除工作表画面", "5", "", "流程 F1 数据消息中dashboard字段类型不是字符串"},
  };
  int n = 0;
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::string(k.type) + " " + k.dashboard);
    grpc_.ClearCalls();
    testing_support::CapturedLog log;
    // A project name of its own for each case (ending in c0, c1, ...) keeps a flow list cached for
    // one case from answering the next.
    const std::string project = project_ + "c" + std::to_string(n++);
    Flows("表事件", json::array{Published("F1", json::object{{"eventType", k.type}, {"table", "M1"}})});
    json::object event = Event(k.type);
    event["dashboard"] = json::Parse(k.dashboard);
    triggers_->TriggerTableModifyFlow(c_, project, "user", "U1", event);
    const auto starts = Starts();
    if (*k.failure != '\0') {
      EXPECT_TRUE(starts.empty());
      EXPECT_EQ(log.Count("ERROR", k.failure), 1);
      continue;
    }
    ASSERT_EQ(starts.size(), 1u);
    json::object got;
    // Only keys that are present are copied, so the comparison also proves absence: the bare id
    // "B1" must give no dashboardName, and the id 3 no reference.
    for (const char* key : {"dashboardName", "#$dashboard"}) {
      if (const json::value* v = starts[0].Data().if_contains(key)) got[key] = *v;
    }
    EXPECT_EQ(got, Doc(k.keys));
  }
}

// Unlike the per-flow failures above, these reach the caller as exceptions. Each event breaks one
// required field and keeps the others valid, so the message names the field under test.
TEST_F(TableFlowTest, ABadEventOrAnUnreadableFlowListFailsTheWholeEvent) {
  json::object no_table = Event("表修改");
  no_table.erase("table");
  json::object no_type = Event("表修改");
  no_type["type"] = 1;
  json::object no_title = Event("表修改");
  no_title.erase("tableTitle");
  EXPECT_EQ(Refusal(no_table, project_), "数据消息中table字段不存在或类型错误");
  EXPECT_EQ(Refusal(no_type, project_), "数据消息中command对象中name字段不存在或类型错误");
  EXPECT_EQ(Refusal(no_title, project_), "数据消息中title字段不存在或类型错误");
  // The event is validated before the flow list is read, so three refusals cost no query.
  EXPECT_EQ(grpc_.CallCount(kQueryFlows), 0u);

  grpc_.Script(kQueryFlows, platform::fakes::Reply::Error(14, "flow service down"));
  // Searching backwards from position 0 makes this a prefix check: the text must open with the
  // message naming M1, and the cause that follows the comma is left open.
  EXPECT_EQ(Refusal(Event("表修改"), project_).rfind("获取当前表 M1 的表修改逻辑流程失败,", 0), 0u);
}

}  // namespace
}  // namespace flow::testing

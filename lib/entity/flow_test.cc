/*
 * Checks how the flow, flow task and event kinds turn documents into rows and rows back into
 * documents, and what their table descriptions hold. The tests start from JSON text passed through
 * ToEntity or from a row filled by hand, then look at single columns, at the document FromEntity
 * makes, or at the start of an error's text. The fixture fixes the local zone before a test runs,
 * and the expected +08:00 times depend on it.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"
#include "lib/entity/text_seam.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;
using kind_test::ErrorOf;
using kind_test::StartsWith;

class FlowTest : public kind_test::KindTest {};

TEST_F(FlowTest, InvalidFollowsTheEndTime) {
  // One reading of the clock serves the whole table, and the ends lie a minute to either side of
  // it, so the time the test itself takes does not move a case across the border.
  const Time now = seam::Now();
  struct Case {
    const char* name;
    Value stored;
    std::optional<Time> end;
    json::value want;  // null: no "invalid" key
  };
  const Case cases[] = {
      {"past end, stored false", Value(false), now.Add(-std::chrono::minutes(1)), true},
      {"past end, stored null", Value(), now.Add(-std::chrono::minutes(1)), true},
      {"future end keeps stored", Value(false), now.Add(std::chrono::minutes(1)), false},
      {"no end keeps stored", Value(false), std::nullopt, false},
      {"no end, nothing stored", Value(), std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    Row row = FlowSchema().NewRow();
    row.Set("invalid", c.stored);
    if (c.end) row.Set("endTime", *c.end);
    json::object doc = FlowSchema().FromEntity(row);
    // A missing key is compared as null, which is how the last case states that nothing is
    // written.
    EXPECT_EQ(doc.contains("invalid") ? doc.at("invalid") : json::value(), c.want) << c.name;
  }
}

TEST_F(FlowTest, FlowAndTaskDocuments) {
  // Empty JSON is not treated alike: an empty settings object becomes NULL, while extra and
  // publishFlow keep theirs as text.
  Row flow = FlowSchema().ToEntity(Doc(R"({"id":"f","settings":{},"extra":{},"publishFlow":[],"createTime":"2024-05-01"})"));
  EXPECT_TRUE(flow.IsNull("settings"));
  EXPECT_EQ(flow.Text("extra"), "{}");
  EXPECT_EQ(flow.Text("publishFlow"), "[]");
  // A date without a zone is read as midnight in the pinned local zone.
  EXPECT_EQ(FlowSchema().FromEntity(flow).at("createTime").as_string(), "2024-05-01T00:00:00+08:00");
  EXPECT_TRUE(StartsWith(ErrorOf([] { FlowSchema().ToEntity(Doc(R"({"endTime":"x"})")); }), "flowSchema field endTime err, "));

  Row task = FlowTaskSchema().ToEntity(Doc(R"({"id":"t","bpmnProcessId":{"id":"f1"},"variables":{},"oldFlow":{}})"));
  // The related flow is reduced to its id in the column. With no related row to write, FromEntity
  // leaves the key out again below.
  EXPECT_EQ(task.Text("bpmnProcessId"), "f1");
  EXPECT_TRUE(task.IsNull("variables"));
  EXPECT_TRUE(task.IsNull("oldFlow"));
  // A task written without a creation time takes the current one: the column is not null
  // and storage does not fill it.
  ASSERT_TRUE(std::holds_alternative<Time>(task.Get("createTime")));
  // The row's time and this one come from two readings of the clock, so a small gap is accepted
  // instead of equality.
  EXPECT_LE(std::abs(std::get<Time>(task.Get("createTime")).Unix() - seam::Now().Unix()), 5);
  json::object back = FlowTaskSchema().FromEntity(task);
  EXPECT_FALSE(back.contains("bpmnProcessId"));
  EXPECT_TRUE(back.contains("createTime"));
  Row given = FlowTaskSchema().ToEntity(Doc(R"({"createTime":"2024-05-01 08:00:00"})"));
  EXPECT_EQ(FlowTaskSchema().FromEntity(given).at("createTime").as_string(), "2024-05-01T08:00:00+08:00");
  EXPECT_TRUE(StartsWith(ErrorOf([] { FlowTaskSchema().ToEntity(Doc(R"({"createTime":"x"})")); }),
                         "flowTaskSchema field createTime err, "));
  EXPECT_TRUE(FlowTaskSchema().Table().FindColumn("createTime")->not_null);
  EXPECT_TRUE(FlowTaskSchema().Table().FindColumn("bpmnProcessId")->not_null);
}

TEST_F(FlowTest, EventsAndHandlers) {
  Row event = EventSchema().NewRow();
  // Carried ids alone do not reach the document; handlersIds appears once the handler row itself
  // is related.
  event.carried["handlersIds"] = json::array{"h1"};
  EXPECT_FALSE(EventSchema().FromEntity(event).contains("handlersIds"));
  Row handler = EventHandlerSchema().NewRow();
  handler.Set("id", std::string("h1"));
  event.related["handlers"].push_back(handler);
  json::object doc = EventSchema().FromEntity(event);
  EXPECT_EQ(doc.at("handlers").at(0).at("id").as_string(), "h1");
  EXPECT_EQ(json::serialize(doc.at("handlersIds")), R"(["h1"])");

  EXPECT_TRUE(EventHandlerSchema().ToEntity(Doc(R"({"settings":{}})")).IsNull("settings"));
  // Set on the row directly, the broken JSON bypasses ToEntity, so the error comes from reading
  // the stored text back.
  handler.Set("settings", std::string("["));
  EXPECT_TRUE(StartsWith(ErrorOf([&] { EventHandlerSchema().FromEntity(handler); }), "eventHandler field settings err, "));
  EXPECT_EQ(EventHandlerSchema().Table().FindColumn("event")->json_key, "eventID");
  EXPECT_TRUE(EventHandlerSchema().Table().IndexesOf("handlername").front()->unique);
}

TEST_F(FlowTest, FlowServiceRows) {
  struct Case {
    const Schema& schema;
    const char* table;
  };
  for (const Case& c : {Case{FlowDraft(), "flow_draft"}, Case{FlowJob(), "flow_job"}, Case{FlowLog(), "flow_log"},
                        Case{FlowTaskUser(), "flow_task_user"}, Case{FlowTriggerRecord(), "flow_trigger_record"}}) {
    EXPECT_EQ(c.schema.TableName(), c.table);
  }
  const Index* idx = FlowJob().Table().FindIndex("idx_elementType_status_timestamp");
  ASSERT_NE(idx, nullptr);
  // The index's name begins with elementType, but its first column is status; column order decides
  // which lookups an index can serve.
  EXPECT_EQ(idx->columns.at(0).name, "status");
  EXPECT_EQ(idx->columns.at(2).name, "timestamp");
  EXPECT_NE(FlowTaskUser().Table().FindIndex("ix_flow_task_user"), nullptr);
  EXPECT_EQ(FlowSchema().Table().FindColumn("id")->size, 30);
  Row job = FlowJob().NewRow();
  job.Set("id", std::string("j1"));
  // RowJson writes projectId as null even though the table has no such column.
  EXPECT_EQ(json::serialize(FlowJob().RowJson(job)), R"({"id":"j1","projectId":null})");
  EXPECT_EQ(FlowJob().Table().FindColumn("projectId"), nullptr);

  // A document with only an id gains a full settings record with empty texts, while a missing name
  // stays missing.
  json::object typed = FlowSchemaStruct().Encode(FlowSchemaStruct().Normalize(Doc(R"({"id":"f"})")));
  EXPECT_EQ(json::serialize(typed.at("settings").at("table")), R"({"id":"","title":""})");
  EXPECT_FALSE(typed.contains("name"));
}

}  // namespace
}  // namespace entity

// The record flows as the record writes call them: the event words, the selection modes,
// the changed fields, the record filter on real rows, both passes of a delete and the
// conversions of the trigger data.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/flow/errors.h"
#include "core/flow/flow_test_support.h"
#include "core/flow/data/record_data.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"

namespace flow::testing {
namespace {

// The model's rows in SQLite: id, level and the creation time.
const entity::TableDesc& MeterTable() {
  using entity::ColumnType;
  // Built once and kept for the whole run, because holders and records store a pointer to it.
  static const entity::TableDesc desc = [] {
    entity::TableDesc d;
    d.name = "M1";
    d.columns = {{.name = "id", .type = ColumnType::kText, .size = 64, .primary_key = true},
                 {.name = "level", .type = ColumnType::kInt64},
                 {.name = "createTime", .type = ColumnType::kTime}};
    return d;
  }();
  return desc;
}

// Runs the record flows against real rows: the table lives in a SQLite file, and the data
// service's record reads are answered from it. The rows are r1 with level 3 and r2 with level 1,
// and the model gives each kind of field that the trigger data converts.
class RecordFlowTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    if (!redis_) return;
    dir_ = testing_support::MakeTempDir("core-record-flows-");
    db_ = db::testing::OpenSqliteFile(dir_ + "/records.db");
    db_->UpdateTable(c_, project_, "M1", MeterTable());
    // The query a flow sends is run by the database client itself, so a wrongly translated filter
    // finds the wrong rows instead of meeting a canned answer. Only the ids are returned, and each
    // read is counted.
    data_->records = [this](const ctx::Context& c, std::string_view project, std::string_view table,
                            const json::value& query) {
      ++record_reads_;
      db::Holder holder;
      holder.type = &MeterTable();
      db_->FindFilter(c, project, table, db::QueryOption::FromJson(query), &holder);
      json::array rows;
      for (const auto& r : holder.rows) rows.push_back(json::object{{"id", r.Text("id")}});
      return json::value(std::move(rows));
    };
    // The columns differ on purpose: date against datetime, a select with titles, single and list
    // relations, and a plain text that must stay as it is.
    data_->Put("table/M1", json::Parse(R"({"id":"M1","title":"水表","schema":{"properties":{
        "level":{"type":"number"},
        "installed":{"type":"string","format":"date"},
        "createTime":{"type":"string","format":"datetime"},
        "kind":{"type":"string","fieldType":"select","enum1":["a","b"],"enum_title1":["甲","乙"]},
        "owner":{"type":"object","relateTo":"User"},
        "workshops":{"type":"array","relateTo":"Department"},
        "site":{"type":"object","relate":{"id":"M2","fields":[{"key":"name"}]}},
        "note":{"type":"string"}}}})"));
    data_->Put("user/U1", Doc(R"({"id":"U1","name":"张三"})"));
    data_->Put("user/U2", Doc(R"({"id":"U2","name":"李四"})"));
    // Now is 2024-03-05 14:07:09 local time.
    Row("r1", 3, 2024, 3, 5, 10);
    // One day before r1 and with a lower level, so a filter on today or on level 2 and above
    // leaves this row out.
    Row("r2", 1, 2024, 3, 4, 10);
  }
  void TearDown() override {
    // The client is released before its directory is removed. The directory name is still empty
    // when SetUp returned early, and then there is nothing to delete.
    db_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    FlowTest::TearDown();
  }

  void Row(const std::string& id, int64_t level, int y, int mo, int d, int h) {
    db::Record r;
    r.type = &MeterTable();
    r.row.Set("id", id);
    r.row.Set("level", level);
    // Created in the local zone, as the day words of the filters are expected to be read in local
    // time.
    r.row.Set("createTime", entity::Time::Date(y, mo, d, h, 0, 0, 0, util::timex::Zone::Local()));
    std::vector<db::Record> rows{r};
    db_->Save(c_, project_, "M1", &rows);
  }

  static json::object RecordFlow(const std::string& id, std::string_view settings) {
    json::object s = Doc(settings);
    // The trigger keeps only flows whose table id equals the written table, so M1 is filled in
    // unless a case names its own table, as the M2 row does.
    if (!s.contains("table")) s["table"] = json::object{{"id", "M1"}, {"name", "水表"}};
    return Published(id, std::move(s));
  }
  static json::object Event(const std::string& word, std::string_view fields = "{}") {
    json::object e = Doc(fields);
    // The record is r1 unless the fields give an id, which may also be a bad one such as 7. The
    // word, title and table are set last and replace any given in the fields.
    if (!e.contains("id")) e["id"] = "r1";
    e["extFlowType"] = word;
    e["_title"] = "水表";
    e["_table"] = "M1";
    return e;
  }
  // The event is passed by reference and the trigger writes into it, so a test can look at it
  // afterwards or send it through a second pass. U2 is the user behind each of these writes.
  void Trigger(const std::string& project, json::object& event, const json::object& old = {},
               std::string_view operation = "") {
    triggers_->TriggerExtModifyFlow(c_, project, "M1", "user", event, old, operation, "U2");
  }
  // The ids come in the order of the recorded calls, so comparing them also checks the order of
  // the starts.
  std::vector<std::string> StartedIds() const {
    std::vector<std::string> ids;
    for (const auto& s : Starts()) ids.emplace_back(s.element.at("id").as_string());
    return ids;
  }
  // Gives a project name not used before, so that one case does not get the flow list cached for
  // another.
  std::string Fresh() { return project_ + "c" + std::to_string(serial_++); }

  std::string dir_;
  std::shared_ptr<db::Client> db_;
  std::atomic<int> record_reads_{0};
  int serial_ = 0;
};

TEST_F(RecordFlowTest, EventWordsAndSelectionModesDecideWhichFlowsStart) {
  // A row with an empty skipped text must start the flow; the others must leave exactly one debug
  // line with that text. The rows that expect a count of 0 are dropped before any flow is checked,
  // one for its event type and one for its table.
  const struct {
    const char* word;
    const char* settings;
    const char* fields;
    const char* old;
    const char* operation;
    const char* skipped;  // the debug line of a skipped flow; empty: started
  } kCases[] = {
      {"工作表记录增加", R"({"eventType":"新增记录时"})", "{}", "{}", "add", ""},
      {"表记录增加", R"({"eventType":"新增记录时"})", "{}", "{}", "add", ""},
      {"表记录修改", R"({"eventType":"更新记录时","field":["level"]})", R"({"level":3})", R"({"level":3.0})", "",
       "流程 F1 无更新记录字段"},
      {"工作表记录修改", R"({"eventType":"更新记录时","field":["level"]})", R"({"level":4})", R"({"level":3})", "", ""},
      {"表记录修改", R"({"eventType":"更新记录时","selectType":"记录选择","selectRecord":[{"id":"r9"}]})", "{}", "{}",
       "", "流程 F1 未找到匹配记录"},
      {"表记录修改", R"({"eventType":"更新记录时","selectType":"设备选择","selectRecord":[{"id":"r1"}]})", "{}", "{}",
       "", ""},
      {"表记录修改", R"({"eventType":"更新记录时","selectType":"记录选择","selectRecord":[{"id":"r1"}]})",
       R"({"id":7})", "{}", "", "流程 F1 数据中无id"},
      // A created record of the combined event skips the changed-field and selection tests.
      {"新增或更新记录时",
       R"({"eventType":"添加或更新记录时","field":["level"],"selectType":"记录选择","selectRecord":[{"id":"r9"}]})",
       "{}", "{}", "add", ""},
      {"表记录删除", R"({"eventType":"删除记录时","selectType":"记录选择","selectRecord":[{"id":"r1"}]})", "{}", "{}",
       "", ""},
      {"表记录删除", R"({"eventType":"更新记录时"})", "{}", "{}", "", "表 M1 开始遍历流程列表: 0"},
      {"表记录增加", R"({"eventType":"新增记录时","table":{"id":"M2"}})", "{}", "{}", "add", "表 M1 开始遍历流程列表: 0"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::string(k.word) + " " + k.settings);
    grpc_.ClearCalls();
    testing_support::CapturedLog log;
    const std::string project = Fresh();
    Flows("表事件", json::array{RecordFlow("F1", k.settings)});
    json::object event = Event(k.word, k.fields);
    // The old record matters to the rows with a field list: level 3 against 3.0 is no change and
    // skips the flow, while 4 against 3 starts it.
    Trigger(project, event, Doc(k.old), k.operation);
    const auto starts = Starts();
    if (*k.skipped != '\0') {
      EXPECT_TRUE(starts.empty());
      EXPECT_EQ(log.Count("DEBUG", k.skipped), 1);
      continue;
    }
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].element.at("type"), json::value("worksheetRecord"));
    // The settings are normalised and encoded again, so all eight keys are sent even though a row
    // names only a few of them.
    EXPECT_EQ(starts[0].element.at("_config").as_object().size(), 8u);
    const std::string word = k.word;
    // Both spellings of a word end up as the shorter one: "工作表记录修改" is shown as "表记录修改". The
    // combined word "新增或更新记录时" holds none of the three parts and must pass through unchanged.
    const char* shown = word.find("增加") != std::string::npos   ? "表记录增加"
                        : word.find("修改") != std::string::npos ? "表记录修改"
                        : word.find("删除") != std::string::npos ? "表记录删除"
                                                                  : k.word;
    EXPECT_EQ(starts[0].Data().at("extFlowType"), json::value(shown));
  }

  // An event without a word looks nothing up.
  grpc_.ClearCalls();
  // The word is a number here, and the trigger returns before it asks for the project's flows.
  json::object wordless = Doc(R"({"id":"r1","extFlowType":5})");
  Trigger(Fresh(), wordless);
  EXPECT_EQ(grpc_.CallCount(kQueryFlows), 0u);
}

TEST(ChangedFields, RelationsCompareIdsAndOtherFieldsDeepEquality) {
  // Only owner and sites are known as relations. The other names in the cases, such as level and
  // conf, are not in the model and are compared as plain values.
  const logic::Columns columns = logic::ColumnsOfModel(json::Parse(R"({"schema":{"properties":{
      "owner":{"type":"object","relateTo":"User"},
      "sites":{"type":"array","relate":{"id":"M2","fields":[{"key":"name"}]}}}}})"));
  // An empty field list counts as changed, since no field was singled out. For relations only the
  // ids matter: a new name under the same id is no change, and an object with id U1 equals the
  // bare text U1. The order of a list does count, so s2, s1 differs from s1, s2.
  const struct {
    const char* fields;
    const char* event;
    const char* old;
    bool changed;
  } kCases[] = {
      {"[]", "{}", "{}", true},
      {R"(["level"])", R"({"note":1})", R"({"note":2})", false},  // a listed field not sent
      {R"(["level"])", R"({"level":1})", "{}", true},              // the old record lacks it
      {R"(["level"])", R"({"level":1})", R"({"level":null})", true},
      {R"(["level"])", R"({"level":1})", R"({"level":1.0})", false},
      {R"(["level","note"])", R"({"level":1,"note":"a"})", R"({"level":1,"note":"b"})", true},
      {R"(["conf"])", R"({"conf":{"a":[1,{"b":true}]}})", R"({"conf":{"a":[1,{"b":true}]}})", false},
      {R"(["conf"])", R"({"conf":{"a":[1,{"b":true}]}})", R"({"conf":{"a":[1,{"b":false}]}})", true},
      {R"(["conf"])", R"({"conf":[1,2]})", R"({"conf":[2,1]})", true},
      {R"(["owner"])", R"({"owner":{"id":"U1","name":"新"}})", R"({"owner":{"id":"U1","name":"旧"}})", false},
      {R"(["owner"])", R"({"owner":{"id":"U2"}})", R"({"owner":"U1"})", true},
      {R"(["owner"])", R"({"owner":"U1"})", R"({"owner":{"id":"U1"}})", false},
      {R"(["owner"])", R"({"owner":5})", R"({"owner":"U1"})", false},  // other kinds count as unchanged
      {R"(["sites"])", R"({"sites":[{"id":"s1","name":"x"},"t"]})", R"({"sites":[{"id":"s1"}]})", false},
      {R"(["sites"])", R"({"sites":[{"id":"s2"},{"id":"s1"}]})", R"({"sites":[{"id":"s1"},{"id":"s2"}]})", true},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::string(k.fields) + " " + k.event + " " + k.old);
    EXPECT_EQ(logic::ChangedField(json::Parse(k.fields).as_array(), json::Parse(k.event).as_object(),
                                  json::Parse(k.old).as_object(), columns),
              k.changed);
  }
}

TEST_F(RecordFlowTest, TheRecordFilterReadsTheRowsWithItsTimeWords) {
  Flows("表事件",
        json::array{RecordFlow("F1", R"({"eventType":"更新记录时","selectType":"范围定义",
                                        "query":{"filter":{"level":{"@#$gte":2},"createTime":"今天"}}})"),
                    RecordFlow("F2", R"({"eventType":"更新记录时","selectType":"触发条件",
                                        "query":{"filter":{"createTime":"昨天"},"limit":5}})")});
  testing_support::CapturedLog log;
  json::object today = Event("表记录修改");
  // r1 has level 3 and was created today, so it meets the filter of F1 and fails that of F2. r2 is
  // the reverse, which gives one start and one skip for each event.
  Trigger(project_, today);
  json::object yesterday = Event("表记录修改", R"({"id":"r2"})");
  Trigger(project_, yesterday);
  EXPECT_EQ(StartedIds(), (std::vector<std::string>{"F1", "F2"}));
  // The "@#" before the operator is gone, and the word for today has become a half-open range from
  // midnight to the next midnight, so a row created exactly at the start of the next day would not
  // match.
  EXPECT_EQ(Starts()[0].element.at("_config").at("query"),
            json::Parse(R"({"filter":{"level":{"$gte":2},
                                       "createTime":{"$gte":"2024-03-05 00:00:00","$lt":"2024-03-06 00:00:00"}}})"));
  EXPECT_EQ(log.Count("DEBUG", "流程 F2 未匹配不执行"), 1);
  EXPECT_EQ(log.Count("DEBUG", "流程 F1 未匹配不执行"), 1);
  // Two events, each tested against two flows, make four reads; the flow that does not match costs
  // a read as well.
  EXPECT_EQ(record_reads_.load(), 4);

  // Record reads that fail stop the flow with the read's text.
  data_->records = nullptr;
  testing_support::CapturedLog failed;
  json::object again = Event("表记录修改");
  Trigger(project_, again);
  // The error names the flow and ends with the text of the failed read. It is logged as an error,
  // unlike the plain mismatches above, which are debug lines.
  EXPECT_EQ(failed.Count("ERROR", "流程 F1 查询表记录失败,数据接口暂不支持"), 1);
}

// A delete calls the trigger twice, before and after the row is removed. A flow with a filter can
// be tested only while the row exists, yet it must start only once the row is gone.
TEST_F(RecordFlowTest, ADeleteStartsFilterFlowsAfterTheRemovalWhenTheRecordMatchedBefore) {
  Flows("表事件", json::array{RecordFlow("F1", R"({"eventType":"删除记录时","selectType":"范围定义",
                                                  "query":{"filter":{"level":{"$gte":2}}}})"),
                              RecordFlow("F2", R"({"eventType":"删除记录时","selectType":"范围定义",
                                                  "query":{"filter":{"level":{"$gte":5}}}})"),
                              RecordFlow("F3", R"({"eventType":"删除记录时"})")});
  testing_support::CapturedLog log;
  // The _deleteTrigger key marks the pass before the removal. Level 3 meets the filter of F1,
  // which asks for 2, and fails that of F2, which asks for 5.
  json::object event = Event("表记录删除", R"({"level":3,"_deleteTrigger":true})");
  // The same object serves as event and as old record, so what the trigger writes to the one is
  // seen in the other.
  Trigger(project_, event, event);
  EXPECT_TRUE(Starts().empty());
  // F3 has no filter to test early, so this pass has nothing to do for it and it is skipped with
  // its own message.
  EXPECT_EQ(log.Count("DEBUG", "流程 F3 删除记录包含_deleteTrigger"), 1);

  // The same event object goes on to the second pass with whatever the first one wrote into it.
  // That is what F1 can rely on, because its filter no longer finds r1 in the table.
  event.erase("_deleteTrigger");
  db_->DeleteByID(c_, project_, "M1", std::string("r1"));
  Trigger(project_, event, event);
  EXPECT_EQ(StartedIds(), (std::vector<std::string>{"F1", "F3"}));
  // A key that only serves the two passes must not reach the data the flow receives.
  EXPECT_FALSE(Starts()[0].Data().contains("_isValid|F1"));
  EXPECT_EQ(Starts()[0].Data().at("extFlowType"), json::value("表记录删除"));
  // F2 is turned down in each of the two passes, hence two lines.
  EXPECT_EQ(log.Count("DEBUG", "流程 F2 未匹配不执行"), 2);
}

TEST_F(RecordFlowTest, TheTriggerDataCarriesDisplayValuesUsersOldValuesAndTheTable) {
  // In F2 the field setting is a text where a list is expected, so its settings cannot be
  // normalised. It is dropped with an error while F1 and F3, on either side of it, still start.
  Flows("表事件", json::array{RecordFlow("F1", R"({"eventType":"新增记录时"})"),
                              RecordFlow("F2", R"({"eventType":"新增记录时","field":"level"})"),
                              RecordFlow("F3", R"({"eventType":"新增记录时"})")});
  testing_support::CapturedLog log;
  json::object event = Event("工作表记录增加", R"({
      "installed":"2024-03-05 10:20:30","createTime":"2024-03-05T10:20:30","kind":"b",
      "owner":{"id":"U1","name":"张三"},
      "workshops":[{"id":"D1","name":"一车间"},{"id":"D2","name":"二车间"}],
      "site":{"id":"S1","name":"北站"},
      "creator":"U1","modifyUser":{"id":"U2","name":"李四","pageSetting":{"x":1}},
      "note":"2024-03-05"})");
  // The old record fills gaps only: legacy is absent from the event and is taken over, while the
  // event's kind "b" wins over the old "a". The column level is in neither and is expected as
  // null.
  Trigger(project_, event, Doc(R"({"legacy":"kept","kind":"a"})"), "add");
  EXPECT_EQ(log.Count("ERROR", "表流程复制失败:"), 1);
  // This and the count before it are met by the same line, which carries both the failure and the
  // id of the flow.
  EXPECT_EQ(log.Count("ERROR", "F2"), 1);
  ASSERT_EQ(StartedIds(), (std::vector<std::string>{"F1", "F3"}));
  const json::object d = Starts()[0].Data();
  // A date column loses its time, and a datetime gets a space for the T. The select value becomes
  // its title, "b" being the second of the two, and a relation becomes its name with the id beside
  // it under a key ending in Id. The note looks like a date but is plain text and stays untouched,
  // and modifyUser loses its pageSetting.
  const json::value expected = json::Parse(R"({
      "installed":"2024-03-05","createTime":"2024-03-05 10:20:30","kind":"乙",
      "owner":"张三","ownerId":"U1",
      "workshops":["一车间","二车间"],"workshopsId":["D1","D2"],
      "site":"北站","siteId":"S1",
      "creator":"U1","creatorName":"张三",
      "modifyUser":{"id":"U2","name":"李四"},
      "note":"2024-03-05","legacy":"kept","level":null,
      "flowTriggerUser":"U2",
      "extUserMap":{"owner":{"#$user":{"id":"U1","_tableName":"user","name":"张三"}},
                    "creator":{"#$user":{"id":"U1","_tableName":"user","name":"张三"}},
                    "modifyUser":{"#$user":{"id":"U2","_tableName":"user","name":"李四"}}},
      "flowTriggerUserMap":{"#$user":{"id":"U2","_tableName":"user","name":"李四"}},
      "#$table":{"id":"M1","_tableName":"table","title":"水表"}})");
  // Only the listed keys are compared, so the data may hold others; at() throws when a listed key
  // is absent.
  for (const auto& [k, v] : expected.as_object()) EXPECT_EQ(d.at(k), v) << k;

  // The second flow sees the event as given again, with the keys the first one added.
  const json::object second = Starts()[1].Data();
  EXPECT_EQ(second.at("creatorName"), json::value("张三"));
  // The event's kind was put back to "b" before this flow, so the title is again found from the
  // value and not from the title left by the first flow.
  EXPECT_EQ(second.at("kind"), json::value("乙"));
  EXPECT_EQ(event.at("owner"), json::value("张三"));  // the caller's map holds the last flow's data
}

}  // namespace
}  // namespace flow::testing

// The workbook property update over the real store on each engine: one workbook per case,
// composed from its sheets of texts, against a model with assets and stored records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/role/reads.h"
#include "core/table_record/logic_test_support.h"
#include "core/role/reads.h"
#include "lib/xlsx/testing/compose.h"

namespace table_record {
namespace {

using testing::CodeOf;
using testing::Doc;
using Sheets = std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>;

// "range.max" is a dotted name: the cell lands under that key, and the stored point is expected to
// show it as "max" inside "range".
constexpr const char* kTagColumns =
    R"([{"title":"数据点标识","name":"id","type":"string"},{"title":"数据点名称","name":"name","type":"string"},
        {"title":"上限","name":"range.max","type":"int"},{"title":"启用","name":"on","type":"boolean"}])";
// The kind's title here is "类型", not "报警类别", so ConvertCell stores its text without asking for a
// warning kind. The two lists are of type array and pass through the branch that splits them into
// plain texts.
constexpr const char* kRuleColumns =
    R"([{"title":"报警规则名称","name":"warningname","type":"string"},{"title":"类型","name":"type","type":"string"},
        {"title":"级别","name":"level","type":"string"},{"title":"描述","name":"description","type":"string"},
        {"title":"报警逻辑","name":"logic","type":"object"},{"title":"白名单资产","name":"whiteList","type":"array"},
        {"title":"黑名单资产","name":"blackList","type":"array"}])";

// Prepares a model "pump" with the assets a1, a2 and a3, of which just a1 has a record at first.
// Cases use this difference to cover both updating a record and creating one.
class WorkbookUpdateTest : public testing::TableRecordTest {
 protected:
  void SetUp() override {
    TableRecordTest::SetUp();
    // Without a client nothing below can be stored. `path_` then stays empty, which TearDown reads
    // as having no file to remove.
    if (!client_) return;
    SaveModel(Doc(R"({"id":"pump","title":"泵","function":["device","warning"],
                     "schema":{"properties":{"name":{"type":"string","title":"名称"}}}})"),
              {Doc(R"({"id":"a1","name":"一号"})"), Doc(R"({"id":"a2","name":"二号"})"), Doc(R"({"id":"a3","name":"三号"})")});
    ResetA1();
    path_ = (std::filesystem::temp_directory_path() / ("workbook-" + project_ + ".xlsx")).string();
  }
  void TearDown() override {
    // Removing a file that was not written is no error, so a case may end before its first Run.
    if (!path_.empty()) std::filesystem::remove(path_);
    TableRecordTest::TearDown();
  }

  // a1's record with two data points; t1 keeps a range.
  void ResetA1() {
    // Create updates the record a pair already has, so calling this again puts a1's device back
    // without adding a second record.
    json::object stored = Doc(R"({"tableInfo":"pump","tableData":"a1","device":{"settings":{"ip":"x"},
        "tags":[{"id":"t1","name":"温度","range":{"min":0,"max":5}},{"id":"t2","name":"压力"}]}})");
    logic_->Create(c_, who_, stored);
  }

  json::object Run(const Sheets& sheets, const std::string& prop, const std::string& index = "",
                   const std::string& override_flag = "", const std::string& columns = kTagColumns) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the update opens it.
    std::ofstream(path_, std::ios::binary) << xlsx::testing::TextWorkbook(sheets);
    logic::TableRecords::WorkbookInput in{"pump", prop, index, override_flag, columns, path_};
    return logic_->UpdatePropExcel(c_, who_, in);
  }

  // The stored value at "feature"."member" of the asset's record.
  json::value StoredAt(const std::string& asset, const std::string& feature, const std::string& member) {
    // A feature is stored as JSON text and has to be parsed before its member can be read. A
    // missing record, a missing or empty feature and a missing member all give null, which is what
    // the case without sheets expects for a3.
    std::vector<json::object> rows = Stored({{"tableData", asset}});
    if (rows.empty() || !rows[0].contains(feature) || rows[0].at(feature).get_string().empty()) return nullptr;
    json::value f = json::Parse(rows[0].at(feature).get_string());
    return f.as_object().contains(member) ? f.at(member) : json::value(nullptr);
  }

  std::string path_;
};

// The title row of the data-point sheets. Rows below it may be shorter, as in {"t2", "新压力"}; the
// columns they do not reach set nothing.
const std::vector<std::string> kTagTitles = {"数据点标识", "数据点名称", "上限", "启用"};

// In the first case t1's stored range {min 0, max 5} takes the sheet's 9 and keeps its min, "是"
// becomes true, the row with a blank first cell is left out, and "many" is no number, so t3 gets
// no range. As there is no index key, t2 disappears from the list.
TEST_P(WorkbookUpdateTest, SheetsSetTheListsOfTheirAssets) {
  struct Case {
    const char* name;
    Sheets sheets;
    std::string index, override_flag;
    const char* asset;
    const char* want_tags;  // the stored "device"."tags" of the asset afterwards
    int64_t success, fail;
  } cases[] = {
      {"no index: the sheet's list replaces; dotted keys fold into the stored point's object; "
       "a row with a blank first cell and an int that is no number",
       {{"a1", {kTagTitles, {"t1", "温度", "9", "是"}, {"", "无", "1"}, {"t3", "流量", "many"}}}},
       "", "", "a1", R"([{"id":"t1","name":"温度","on":true,"range":{"max":9,"min":0}},{"id":"t3","name":"流量"}])", 1, 0},
      {"an index key merges by it; the first of two rows with one key wins",
       {{"a1", {kTagTitles, {"t2", "新压力"}, {"t2", "又一个"}, {"t4", "液位"}}}},
       "id", "True", "a1",
       R"([{"id":"t1","name":"温度","range":{"max":5,"min":0}},{"id":"t2","name":"新压力"},{"id":"t4","name":"液位"}])", 1, 0},
      {"override true replaces although an index key is given", {{"a1", {kTagTitles, {"t9", "唯一"}}}}, "id", "true", "a1",
       R"([{"id":"t9","name":"唯一"}])", 1, 0},
      {"a title-only sheet clears the list without an index key", {{"a1", {kTagTitles}}}, "", "", "a1", "[]", 1, 0},
      {"a title-only sheet leaves it with one", {{"a1", {kTagTitles}}}, "id", "", "a1",
       R"([{"id":"t1","name":"温度","range":{"max":5,"min":0}},{"id":"t2","name":"压力"}])", 1, 0},
      {"a missing asset is listed while the others are written; an asset without a record gets one",
       {{"nope", {kTagTitles, {"t1", "x"}}}, {"a2", {kTagTitles, {"t5", "新"}}}}, "", "", "a2", R"([{"id":"t5","name":"新"}])",
       1, 1},
      {"no sheets", {}, "", "", "a3", "null", 0, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The cases share one store. Putting a1 back keeps the result of one case out of the next; a2
    // and a3 are not reset, so the last case relies on no earlier one writing a3.
    ResetA1();
    json::object answer = Run(tc.sheets, "device.tags", tc.index, tc.override_flag);
    EXPECT_EQ(answer.at("status"), json::value("数据修改完成"));
    EXPECT_EQ(answer.at("successCount"), json::value(tc.success));
    EXPECT_EQ(answer.at("failCount"), json::value(tc.fail));
    EXPECT_EQ(answer.at("failList").as_array().size(), static_cast<size_t>(tc.fail));
    EXPECT_EQ(StoredAt(tc.asset, "device", "tags"), json::Parse(tc.want_tags));
    // The device's other members stay.
    EXPECT_EQ(StoredAt("a1", "device", "settings"), json::Parse(R"({"ip":"x"})"));
  }
  // Checks the text of the reason, which the loop above does not look at.
  json::object missing = Run({{"nope", {kTagTitles, {"t1", "x"}}}}, "device.tags");
  EXPECT_EQ(missing.at("failList").at(0).at("reason"), json::value("查询资产(nope)结果为空"));
}

// The first three cases fail in their only sheet. In the fourth, a2 and a3 are written before the
// numeric id "8" in a1's sheet ends the run, and the two reads after the loop show that nothing is
// rolled back.
TEST_P(WorkbookUpdateTest, RefusalsEndTheRunAfterTheSheetsBefore) {
  struct Case {
    const char* name;
    Sheets sheets;
    const char* prop;
  } cases[] = {
      {"a numeric data-point id", {{"a2", {kTagTitles, {"123", "x"}}}}, "device.tags"},
      {"a data-point id with a space", {{"a2", {kTagTitles, {"t 1", "x"}}}}, "device.tags"},
      {"a data-point row without a name", {{"a2", {kTagTitles, {"t1", "", "3"}}}}, "device.tags"},
      {"the third sheet fails after two are written",
       {{"a2", {kTagTitles, {"t6", "一"}}}, {"a3", {kTagTitles, {"t7", "二"}}}, {"a1", {kTagTitles, {"8", "三"}}}}, "device.tags"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(CodeOf([&] { Run(tc.sheets, tc.prop); }), 120210005);
  }
  // The sheets before the failing one stay written.
  EXPECT_EQ(StoredAt("a2", "device", "tags"), json::Parse(R"([{"id":"t6","name":"一"}])"));
  EXPECT_EQ(StoredAt("a3", "device", "tags"), json::Parse(R"([{"id":"t7","name":"二"}])"));

  // A workbook past the reader's limits is refused the same way.
  logic::Deps d;
  // This workbook is well formed and its row is valid, so the refusal comes from the limit of 64
  // bytes set below.
  std::ofstream(path_, std::ios::binary) << xlsx::testing::TextWorkbook({{"a1", {kTagTitles, {"t1", "x"}}}});
  xlsx::Limits small;
  small.upload_bytes = 64;
  d.store = store_;
  d.admins = role::store::NewAdminCheck(client_);
  d.models = model::store::NewReads(client_);
  d.admins = role::store::NewAdminCheck(client_);
  d.search = std::make_shared<logic::PairSearch>(store_, "root");
  d.root_user = "root";
  d.workbook_limits = small;
  // A second logic object over the same store, differing in its workbook limits; `logic_` keeps
  // its own and serves the checks further down.
  logic::TableRecord limited(std::move(d));
  logic::TableRecords::WorkbookInput in{"pump", "device.tags", "", "", kTagColumns, path_};
  EXPECT_EQ(CodeOf([&] { limited.UpdatePropExcel(c_, who_, in); }), 120210005);
  in.prop.clear();
  EXPECT_EQ(CodeOf([&] { logic_->UpdatePropExcel(c_, who_, in); }), 120030001);
  // The property is restored before the model id is changed, so the next refusal can come from the
  // unknown model alone.
  in.prop = "device.tags";
  in.model_id = "gone";
  EXPECT_EQ(CodeOf([&] { logic_->UpdatePropExcel(c_, who_, in); }), 120010007);
}

// Warning rules: the required fields, a new id per row (so an "id" index never matches),
// white and black lists of the assets found.
TEST_P(WorkbookUpdateTest, WarningRulesWithTheirLists) {
  const std::vector<std::string> titles = {"报警规则名称", "类型", "级别", "描述", "报警逻辑", "白名单资产", "黑名单资产"};
  // The cell "a2,gone" is split into two ids. Just a2 is an asset, so the stored list holds a2
  // with its name and uid, and "gone" is dropped without failing the sheet.
  Sheets sheets = {{"a1", {titles, {"高温", "t", "1", "太热", R"({"op":">"})", "a2,gone", "a3"}}}};
  json::object answer = Run(sheets, "warning.rules", "id", "", kRuleColumns);
  EXPECT_EQ(answer.at("successCount"), json::value(1));
  json::value rules = StoredAt("a1", "warning", "rules");
  ASSERT_TRUE(rules.is_array());
  ASSERT_EQ(rules.as_array().size(), 1u);
  const json::object& rule = rules.at(0).as_object();
  EXPECT_EQ(rule.at("whiteList"), json::Parse(R"([{"id":"a2","name":"二号","uid":"a2"}])"));
  EXPECT_EQ(rule.at("blackList"), json::Parse(R"([{"id":"a3","name":"三号","uid":"a3"}])"));
  EXPECT_EQ(rule.at("logic"), json::Parse(R"({"op":">"})"));
  EXPECT_EQ(rule.at("id").as_string().size(), 24u);
  // Merged by "id": the new row's new id matches none, so it is appended.
  Run(sheets, "warning.rules", "id", "", kRuleColumns);
  // One rule from the first run and one from the second, although both sheets are the same.
  EXPECT_EQ(StoredAt("a1", "warning", "rules").as_array().size(), 2u);

  // Complete but for its logic, which CheckRow requires of a warning rule.
  Sheets no_logic = {{"a1", {titles, {"高温", "t", "1", "太热", "", "", ""}}}};
  EXPECT_EQ(CodeOf([&] { Run(no_logic, "warning.rules", "", "", kRuleColumns); }), 120210005);
}

// A new record takes an id of its own: the sheet's asset id may already name the record of
// another model's asset.
TEST_P(WorkbookUpdateTest, NewRecordsDoNotTakeTheAssetIdAsTheirs) {
  // A record whose own id is "a2" but which belongs to the asset f1 of the model "fan". The asset
  // a2 of "pump" still has no record.
  json::object other = Doc(R"({"id":"a2","tableInfo":"fan","tableData":"f1","warning":"x"})");
  store_->Save(c_, project_, store_->GetExtStruct(project_, Doc(R"({"id":"fan","function":["warning"]})"), other));
  json::object answer = Run({{"a2", {kTagTitles, {"t1", "温度"}}}}, "device.tags");
  EXPECT_EQ(answer.at("successCount"), json::value(1));
  EXPECT_EQ(StoredAt("a2", "device", "tags"), json::Parse(R"([{"id":"t1","name":"温度"}])"));
  // Had the new record taken "a2" as its id, the two would collide; the row with that id must
  // still be the one of "fan".
  EXPECT_EQ(Stored({{"id", "a2"}}).at(0).at("tableInfo"), json::value("fan"));
}

// Parameterized tests run only when their suite is instantiated, so without this line none of the
// cases above would execute.
DB_INSTANTIATE_ON_EVERY_ENGINE(WorkbookUpdateTest);

}  // namespace
}  // namespace table_record

// System variables from workbooks on every engine: the import and the update over the real
// variable logic, one composed workbook per case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/oplog/face/writer.h"
#include "core/oplog/logic.h"
#include "core/system_variable/workbook/workbook.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/xlsx/testing/compose.h"

namespace system_variable::logic {
namespace {

using Sheets = std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>;
const std::vector<std::string> kTitles = {"系统变量名称", "系统变量编号", "系统变量类型", "系统变量值"};

// When f returns normally the result carries code 0, which differs from each code the refusal
// table expects, so a missing refusal fails the comparison. Exceptions of other types pass through
// to the test.
template <class F>
errors::ResponseError ErrorOf(F&& f) {
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return e;
  }
  return errors::New400Response(0, "no refusal");
}

// Runs the workbook functions against the engine's database, in a project created by SetUp. Import
// and Update both rewrite the one file at path_ before they call the logic, and the tests check
// the outcome through Variable and Logs, which read the stored state and not just the answer.
class VariableWorkbookTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Without a client nothing below can be built; path_ then stays empty, which is why TearDown
    // tests it before removing the file.
    if (!client_) return;
    client_->CreateDB(project_);
    Deps d;
    d.store = store::NewSystemVariable(client_);
    wb_.variables = std::make_shared<Variables>(std::move(d));
    wb_.store = store::NewSystemVariable(client_);
    wb_.log = oplog::logic::NewWriter(client_, oplog::logic::NewLog(client_), nullptr);
    // The project in the file name keeps workbooks of different projects apart in the shared
    // temporary directory.
    path_ = (std::filesystem::temp_directory_path() / ("variables-" + project_ + ".xlsx")).string();
    caller_.user_id = "root";
  }
  void TearDown() override {
    if (!path_.empty()) std::filesystem::remove(path_);
    EngineTest::TearDown();
  }

  json::object Import(const Sheets& sheets, const std::string& not_skip = "") {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // ImportExcel opens the path.
    std::ofstream(path_, std::ios::binary) << xlsx::testing::TextWorkbook(sheets);
    return ImportExcel(wb_, c_, project_, caller_, not_skip, path_);
  }
  json::object Update(const Sheets& sheets) {
    std::ofstream(path_, std::ios::binary) << xlsx::testing::TextWorkbook(sheets);
    return UpdateExcel(wb_, c_, project_, caller_, path_);
  }
  json::object Variable(const std::string& id) { return wb_.variables->Get(c_, project_, id); }
  int64_t Logs() {
    db::QueryOption q;
    // Counts only the entries of the import's type, so other log entries do not disturb the
    // numbers.
    q.filter = json::object{{"type", "系统变量导入"}};
    return client_->Count(c_, project_, "log", q, &entity::LogSchema().Table());
  }

  WorkbookDeps wb_;
  Caller caller_;
  std::string path_;
};

TEST_P(VariableWorkbookTest, ImportCreatesOrOverwritesByUid) {
  // Three rows are written over the two sheets: T1, T2 and S1. The blank value of the number T2 is
  // stored as 0, and the blank row in the second sheet stops the reading before S9.
  json::object answer = Import({{"one", {kTitles, {"温度上限", "T1", "number", "12"}, {"空值", "T2", "number", " "}}},
                                {"two", {kTitles, {"名称", "S1", "string", "abc"}, {" ", " ", "", ""}, {"后面", "S9", "string", "x"}}}});
  EXPECT_EQ(answer.at("status"), json::value("数据导入完成"));
  EXPECT_EQ(answer.at("successCount"), json::value(3));
  EXPECT_EQ(Variable("T1").at("value").to_number<double>(), 12);
  EXPECT_EQ(Variable("T2").at("value").to_number<double>(), 0);
  EXPECT_EQ(Variable("S1").at("value"), json::value("abc"));
  EXPECT_EQ(Variable("S9"), json::object()) << "a row without name and uid ends the reading";
  EXPECT_EQ(Logs(), 1);

  // The same uid again: reported unless notSkip is "true", which overwrites and keeps the id.
  json::object skipped = Import({{"one", {kTitles, {"温度上限", "T1", "number", "30"}}}});
  EXPECT_EQ(skipped.at("failCount"), json::value(1));
  EXPECT_EQ(skipped.at("failList").at(0).at("importStatus"), json::value("系统变量编号已存在"));
  EXPECT_EQ(Variable("T1").at("value").to_number<double>(), 12);
  Import({{"one", {kTitles, {"温度上限2", "T1", "number", "30"}}}}, "true");
  EXPECT_EQ(Variable("T1").at("value").to_number<double>(), 30);
  EXPECT_EQ(Variable("T1").at("name"), json::value("温度上限2"));

  // The index is the row's number in the sheet with the titles as row 1, so the second "D1" row is
  // 3. An index of 0 means the case checks the code alone.
  struct Case {
    const char* name;
    Sheets sheets;
    int64_t code;
    int64_t index;
  } refusals[] = {
      {"two rows with one uid", {{"s", {kTitles, {"a", "D1", "number", "1"}, {"b", "D1", "number", "2"}}}}, 120140007, 3},
      {"a uid missing beside a name", {{"s", {kTitles, {"a", " ", "number", "1"}}}}, 120140005, 2},
      {"a type missing", {{"s", {kTitles, {"a", "D2", " ", "1"}}}}, 120140006, 2},
      {"an empty value for a text variable", {{"s", {kTitles, {"a", "D3", "string", " "}}}}, 120140009, 0},
  };
  for (const Case& tc : refusals) {
    SCOPED_TRACE(tc.name);
    errors::ResponseError e = ErrorOf([&] { Import(tc.sheets); });
    EXPECT_EQ(e.code(), tc.code) << e.message();
    if (tc.index != 0) {
      EXPECT_EQ(e.data().at("index"), json::value(tc.index));
    }
  }
}

TEST_P(VariableWorkbookTest, UpdateByUid) {
  Import({{"s", {kTitles, {"a", "U1", "number", "1"}, {"b", "U2", "number", "2"}, {"c", "U3", "string", "x"}}}});
  // Taken after the seeding import, which writes an entry of its own, so the last check sees only
  // what the update adds.
  const int64_t logs = Logs();
  // U9 has no variable, so its row lands in failList while the rows after it are still written:
  // four rows, three successes.
  json::object answer = Update({{"s", {kTitles, {"a2", "U1", "number", "10"}, {"nobody", "U9", "number", "5"},
                                       {"b2", "U2", "number", "20"}, {"c2", "U3", "string", "y"}}}});
  EXPECT_EQ(answer.at("status"), json::value("数据修改完成"));
  EXPECT_EQ(answer.at("successCount"), json::value(3));
  EXPECT_EQ(answer.at("failList").at(0).at("reason"), json::value("查询系统变量(U9)结果为空"));
  EXPECT_EQ(Variable("U2").at("value").to_number<double>(), 20);
  EXPECT_EQ(Variable("U3").at("value"), json::value("y"));
  EXPECT_EQ(Logs(), logs) << "the update writes no import log";
}

DB_INSTANTIATE_ON_EVERY_ENGINE(VariableWorkbookTest);

}  // namespace
}  // namespace system_variable::logic

/*
 * Pins the failure texts and expressions of JobExpression, the name RunName builds and the choice
 * BeyondKeep makes. Plans and records are written as JSON text and parsed by Plan, so wrong types
 * and missing fields can be given as a request might carry them. The texts are compared whole, so
 * a changed punctuation mark fails a case.
 */
#include "core/backup/cycle_plan.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "lib/json/json.h"

namespace backup::cycle {
namespace {

json::object Plan(const std::string& text) { return json::Parse(text).as_object(); }

// The checks of an enabled plan in their order, each path with its own text, and the
// expression in hours.
TEST(CyclePlan, ChecksAndExpressionTable) {
  struct Case {
    const char* plan;
    Path path;
    std::string expression_or_error;
  } cases[] = {
      {R"({"fileName":"f","cycle":{"count":6,"unit":"h"}})", Path::kCreate, "@every 6h"},
      {R"({"fileName":"f","cycle":{"count":2,"unit":"d"}})", Path::kUpdate, "@every 48h"},
      {R"({"cycle":{"count":1,"unit":"d"}})", Path::kStartUp, "@every 24h"},  // start-up checks no fileName
      {R"({"fileName":"f"})", Path::kCreate, "创建的BackupCycle的周期字段不存在或者类型不对!"},
      {R"({"fileName":"f","cycle":{"count":"6","unit":"h"}})", Path::kUpdate, "创建的BackupCycle的周期字段不存在或者类型不对!"},
      {R"({"fileName":"f","cycle":{"count":6,"unit":"H"}})", Path::kCreate, "创建的BackupCycle的周期的时间单位[H]不是小时h或者天d!"},
      {R"({"fileName":"f","cycle":{"count":6,"unit":"hours"}})", Path::kUpdate, "修改的BackupCycle的周期的时间单位[hours]不是小时h或者天d"},
      {R"({"cycle":{"count":6}})", Path::kStartUp, "BackupCycle的周期的时间单位[]不是小时h或者天d！"},
      {R"({"fileName":"f","cycle":{"count":0,"unit":"h"}})", Path::kCreate, "创建的BackupCycle的周期的数值[0]不能小于等于0"},
      {R"({"fileName":"f","cycle":{"count":-1,"unit":"d"}})", Path::kUpdate, "修改BackupCycle的周期的数值[-24]不能小于等于0"},
      {R"({"cycle":{"count":-1,"unit":"d"}})", Path::kStartUp, "BackupCycle的周期的数值[-24]不能小于等于0"},
      {R"({"cycle":{"count":1,"unit":"h"}})", Path::kCreate, "创建的BackupCycle的文件名字段不存在!"},
      {R"({"fileName":"","cycle":{"count":1,"unit":"h"}})", Path::kUpdate, "修改的BackupCycle的文件名字段不存在或者类型不对!"},
  };
  // Result and failure text share one string, so a plan wrongly accepted shows up as its
  // expression against the expected text, and one wrongly refused as its text.
  for (const Case& c : cases) {
    std::string got;
    try {
      got = JobExpression(Plan(c.plan), c.path);
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expression_or_error) << c.plan;
  }
}

TEST(CyclePlan, RunNameIsTheStemAndTheLocalTime) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 8;
  t.tm_hour = 6;
  t.tm_min = 5;
  t.tm_sec = 9;
  // -1 lets mktime find out whether daylight saving applies, so the local time read back is the
  // one set here in whatever zone the test runs.
  t.tm_isdst = -1;
  EXPECT_EQ(RunName("每日", std::mktime(&t)), "每日_2026-12-08 06:05:09");
}

// Five runs of a plan with `keep` 2: the three oldest go, oldest first. Records of other
// plans, restores and names that merely begin with the stem stay.
TEST(CyclePlan, BeyondKeepTable) {
  std::vector<json::object> records;
  // Added newest first, so the expected order comes from the sort and not from the input.
  for (int day = 5; day >= 1; --day) {
    records.push_back(Plan(R"({"id":"r)" + std::to_string(day) + R"(","type":"export","name":"每日_2026-12-0)" +
                           std::to_string(day) + R"( 00:00:00"})"));
  }
  // Each of these four must be left out: the first has another stem, the second is no export, and
  // the last two have 21 and 18 characters after the stem where a run time has 19. Three would
  // sort apart from the five runs and shift the result if they were counted.
  records.push_back(Plan(R"({"id":"other","type":"export","name":"每周_2026-12-01 00:00:00"})"));
  records.push_back(Plan(R"({"id":"restore","type":"import","name":"每日_2026-11-01 00:00:00"})"));
  records.push_back(Plan(R"({"id":"longer","type":"export","name":"每日_x_2026-11-01 00:00:00"})"));
  records.push_back(Plan(R"({"id":"shape","type":"export","name":"每日_manual backup 2026"})"));
  EXPECT_EQ(BeyondKeep(records, "每日", 2), (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_EQ(BeyondKeep(records, "每日", 5), std::vector<std::string>{});
  // A keep above the number of backups is capped, so nothing goes.
  EXPECT_EQ(BeyondKeep(records, "每日", 9), std::vector<std::string>{});
  EXPECT_EQ(BeyondKeep(records, "每日", 0), std::vector<std::string>{}) << "0 keeps all";
}

}  // namespace
}  // namespace backup::cycle

/*
 * Pins the specs and failure texts of JobSpec for the three paths, and the name RunName builds.
 * Plans are parsed from JSON text, which lets a case leave out a field or give it the wrong type.
 */
#include "core/backup/cycle_spec.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "lib/json/json.h"

namespace backup::cycle {
namespace {

json::object Plan(const std::string& text) { return json::Parse(text).as_object(); }

// The checks of an enabled plan in their order, each path with its own text, and the
// spec in hours.
TEST(CycleSpec, ChecksAndSpecTable) {
  // Each plan but one with a wrong type or a missing field breaks a single rule, so the text names
  // the check that refused it; the start-up cases leave out fileName because that path does not
  // ask for it.
  struct Case {
    const char* plan;
    Path path;
    std::string spec_or_error;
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
  for (const Case& c : cases) {
    std::string got;
    // The spec or the failure text lands in the same string, so one comparison covers both
    // outcomes.
    try {
      got = JobSpec(Plan(c.plan), c.path);
    } catch (const std::exception& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.spec_or_error) << c.plan;
  }
}

TEST(CycleSpec, RunNameIsTheStemAndTheLocalTime) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 8;
  t.tm_hour = 6;
  t.tm_min = 5;
  t.tm_sec = 9;
  // With -1 mktime works out daylight saving itself, so the time formatted back matches the fields
  // above.
  t.tm_isdst = -1;
  // The single-digit day, hour, minute and second show that each is padded to two digits.
  EXPECT_EQ(RunName("每日", std::mktime(&t)), "每日_2026-12-08 06:05:09");
}

}  // namespace
}  // namespace backup::cycle

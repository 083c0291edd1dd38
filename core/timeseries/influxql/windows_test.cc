// The windows of instant sampling and calendar items as golden tables, each run under
// UTC and under Asia/Shanghai: local texts give the same wall-clock windows in both,
// texts with "Z" or an offset the same instants.
#include <gtest/gtest.h>

#include "core/timeseries/influxql/windows.h"
#include "lib/errors/response_error.h"
#include "lib/util/scoped_local_zone.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_zone.h"

namespace timeseries::influxql {
namespace {

using util::timex::Zone;

// Shows minutes only, so a difference in seconds would not appear in the expected texts.
std::string Local(const Time& t) {
  return util::timex::Format(t.In(Zone::Local()), util::timex::Layout("2006-01-02 15:04"));
}

// Flattens each window to "start end" plus the label if it has one, so a whole list compares as
// plain strings and a mismatch prints readably.
std::vector<std::string> Texts(const std::vector<Window>& windows, bool local) {
  std::vector<std::string> out;
  for (const auto& w : windows) {
    out.push_back((local ? Local(w.start) : StatementTime(w.start)) + " " + (local ? Local(w.end) : StatementTime(w.end)) +
                  (w.label.empty() ? "" : " " + w.label));
  }
  return out;
}

// Gives 0 when nothing is thrown, so a missing refusal fails the comparison with the expected
// code. Exceptions of other types pass through and fail the test.
int64_t Code(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::ResponseError& e) {
    return e.code();
  }
  return 0;
}

class WindowsTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Built with the fixture, before the test body runs, so texts without a zone are read in the
  // parameter's zone.
  util::timex::ScopedLocalZone zone_{GetParam()};
};

TEST_P(WindowsTest, SamplingWindows) {
  struct Case {
    const char* type;
    const char* start_time;
    std::vector<std::string> where;
    std::vector<std::string> windows;  // local wall-clock texts
  };
  // The day rows put the start before, after and exactly on the 08:00 instant. In the fourth, the
  // start at 09:00 moves the first instant to the next day, past the 10:00 end, so no window is
  // left. The hour row uses a two-part "hms", minute 30 and second 0. The last window of each
  // non-empty row is cut at the end bound.
  const Case cases[] = {
      {"day", R"({"hms":"08:00:00"})", {"time >= '2023-01-01 00:00:00'", "time < '2023-01-03 12:00:00'"},
       {"2023-01-01 08:00 2023-01-02 08:00", "2023-01-02 08:00 2023-01-03 08:00", "2023-01-03 08:00 2023-01-03 12:00"}},
      {"day", R"({"hms":"08:00:00"})", {"time >= '2023-01-01 09:00:00'", "time < '2023-01-03 12:00:00'"},
       {"2023-01-02 08:00 2023-01-03 08:00", "2023-01-03 08:00 2023-01-03 12:00"}},
      {"day", R"({"hms":"08:00:00"})", {"time >= '2023-01-01 08:00:00'", "time < '2023-01-02 09:00:00'"},
       {"2023-01-01 08:00 2023-01-02 08:00", "2023-01-02 08:00 2023-01-02 09:00"}},
      {"day", R"({"hms":"08:00:00"})", {"time >= '2023-01-03 09:00:00'", "time < '2023-01-03 10:00:00'"}, {}},
      {"hour", R"({"hms":"30:00"})", {"time >= '2023-01-01 00:00:00'", "time <= '2023-01-01 02:00:00'"},
       {"2023-01-01 00:30 2023-01-01 01:30", "2023-01-01 01:30 2023-01-01 02:00"}},
      {"month", R"({"day":1,"hour":0,"minute":30,"second":0})", {"time >= '2023-01-01 00:00:00'", "time < '2023-03-15 00:00:00'"},
       {"2023-01-01 00:30 2023-02-01 00:30", "2023-02-01 00:30 2023-03-01 00:30", "2023-03-01 00:30 2023-03-15 00:00"}},
      {"week", R"({"week":1,"hms":"00:00:00"})", {"time >= '2023-01-02 00:00:00'", "time < '2023-01-20 00:00:00'"},
       {"2023-01-02 00:00 2023-01-09 00:00", "2023-01-09 00:00 2023-01-16 00:00", "2023-01-16 00:00 2023-01-20 00:00"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.type) + " " + k.where[0]);
    // Parsed anew for each case, because SamplingWindows writes the parts of "hms" into the
    // object.
    json::object start_time = json::Parse(k.start_time).as_object();
    EXPECT_EQ(Texts(SamplingWindows(k.type, start_time, ReadBounds(k.where, true), 100), true), k.windows);
  }
  // "hms" of two parts sets minute and second and keeps the hour.
  json::object two = json::Parse(R"({"hour":5,"hms":"7:8"})").as_object();
  // Called for its effect on the object; the returned windows are not looked at.
  SamplingWindows("hour", two, ReadBounds({"time >= '2023-01-01 00:00:00'", "time < '2023-01-01 01:00:00'"}, true), 10);
  // The expected text has its keys in sorted order, so "hms" comes before "hour" although it was
  // parsed after it.
  EXPECT_EQ(json::Marshal(two), R"({"hms":"7:8","hour":5,"minute":7,"second":8})");
}

// The expected codes follow the throws in windows.cc: 120170013 is kNoStartInstant, 120170012 is
// kBadBound and 120170019 is kPastCap.
TEST_P(WindowsTest, SamplingRefusals) {
  const std::vector<std::string> range = {"time >= '2023-01-01 00:00:00'", "time < '2023-01-02 00:00:00'"};
  // Shared by several calls: each writes the same hour, minute and second from "hms", so the order
  // of the calls does not matter.
  json::object st = json::Parse(R"({"hms":"08:00:00"})").as_object();
  // Both bounds are present, so only the unknown unit can cause the refusal.
  EXPECT_EQ(Code([&] { SamplingWindows("fortnight", st, ReadBounds(range, true), 10); }), 120170013);
  EXPECT_EQ(Code([&] { SamplingWindows("day", st, ReadBounds({range[0]}, true), 10); }), 120170012) << "no end";
  EXPECT_EQ(Code([&] { SamplingWindows("day", st, ReadBounds({range[1], "time < now()"}, true), 10); }), 120170012)
      << "no start; now() gives no bound here";
  // The text is not a readable condition, and strict reading turns its ConditionError into the
  // bound refusal.
  EXPECT_EQ(Code([&] { ReadBounds({"time >= 'soon'"}, true); }), 120170012);
  json::object minute = json::Parse(R"({"second":0})").as_object();
  // One day holds 1440 minute windows, above the cap of 1000.
  EXPECT_EQ(Code([&] { SamplingWindows("minute", minute, ReadBounds(range, true), 1000); }), 120170019);
}

TEST_P(WindowsTest, BoundsWithAZoneAreTheInstantsTheyName) {
  json::object st = json::Parse(R"({"hms":"00:00:00"})").as_object();
  auto w = SamplingWindows("day", st, ReadBounds({"time >= '2023-01-01T00:00:00+08:00'", "time < '2023-01-01T12:00:00Z'"}, true), 10);
  ASSERT_FALSE(w.empty());
  // Only the last end is compared: the window starts fall on local midnights and so differ between
  // the two zones, while the end is clipped to the instant given.
  EXPECT_EQ(StatementTime(w.back().end), "2023-01-01T12:00:00Z");
  auto b = ReadBounds({"time >= '2023-01-01T00:00:00+08:00'"}, true);
  // Midnight at +08:00 is 16:00 of the previous day at UTC.
  EXPECT_EQ(StatementTime(*b.start), "2022-12-31T16:00:00Z");
}

// The expected texts are at UTC and hold under both parameters, since the boundaries are cut at
// UTC+8 and not in the local zone.
TEST_P(WindowsTest, CalendarWindows) {
  struct Case {
    const char* unit;
    int64_t count;
    std::vector<std::string> where;
    std::vector<std::string> windows;  // UTC texts and labels
  };
  // A boundary at 16:00 UTC is midnight at UTC+8, so 2023-01-31T16:00:00Z opens February. The
  // first row ends one second before the May boundary and so stays within April. The two-month row
  // keeps a last window of eight hours: its end, June 1 00:00 UTC, is on a later UTC day than the
  // boundary of May 31 16:00, so the same-day rule does not apply.
  const Case cases[] = {
      {"mo", 1, {"time >= '2023-01-31T16:00:00Z'", "time <= '2023-04-30T15:59:59Z'"},
       {"2023-01-31T16:00:00Z 2023-02-28T16:00:00Z 2023-02", "2023-02-28T16:00:00Z 2023-03-31T16:00:00Z 2023-03",
        "2023-03-31T16:00:00Z 2023-04-30T15:59:59Z 2023-04"}},
      {"y", 1, {"time >= '2022-12-31T16:00:00Z'", "time < '2024-06-01T00:00:00Z'"},
       {"2022-12-31T16:00:00Z 2023-12-31T16:00:00Z 2023", "2023-12-31T16:00:00Z 2024-06-01T00:00:00Z 2024"}},
      {"q", 1, {"time >= '2023-02-10T00:00:00Z'", "time < '2023-12-01T00:00:00Z'"},
       {"2023-02-10T00:00:00Z 2023-03-31T16:00:00Z 2023-02", "2023-03-31T16:00:00Z 2023-06-30T16:00:00Z 2023-04",
        "2023-06-30T16:00:00Z 2023-09-30T16:00:00Z 2023-07", "2023-09-30T16:00:00Z 2023-12-01T00:00:00Z 2023-10"}},
      // An end on the day of the last boundary closes the window before it there.
      {"mo", 1, {"time >= '2024-01-31T16:00:00Z'", "time < '2024-03-31T20:00:00Z'"},
       {"2024-01-31T16:00:00Z 2024-02-29T16:00:00Z 2024-02", "2024-02-29T16:00:00Z 2024-03-31T20:00:00Z 2024-03"}},
      {"q", 1, {"time >= '2023-02-10T00:00:00Z'", "time < '2023-06-30T20:00:00Z'"},
       {"2023-02-10T00:00:00Z 2023-03-31T16:00:00Z 2023-02", "2023-03-31T16:00:00Z 2023-06-30T20:00:00Z 2023-04"}},
      {"mo", 2, {"time >= '2023-01-31T16:00:00Z'", "time < '2023-06-01T00:00:00Z'"},
       {"2023-01-31T16:00:00Z 2023-03-31T16:00:00Z 2023-02", "2023-03-31T16:00:00Z 2023-05-31T16:00:00Z 2023-04",
        "2023-05-31T16:00:00Z 2023-06-01T00:00:00Z 2023-06"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.unit) + " " + k.where[0]);
    EXPECT_EQ(Texts(CalendarWindows(k.unit, k.count, ReadBounds(k.where, true, true), 100), false), k.windows);
  }
  // Local texts of a service at UTC+8 give the windows of their "Z" forms.
  if (std::string(GetParam()) == "Asia/Shanghai") {
    // At UTC+8 these local texts name the same instants as the first row's bounds: February 1
    // 00:00 is January 31 16:00 UTC.
    EXPECT_EQ(Texts(CalendarWindows("mo", 1, ReadBounds({"time >= '2023-02-01 00:00:00'", "time <= '2023-04-30 23:59:59'"}, true, true), 100), false),
              cases[0].windows);
  }
  // With an end alone, the missing start is refused before any window is cut.
  EXPECT_EQ(Code([&] { CalendarWindows("mo", 1, ReadBounds({"time < '2023-01-01T00:00:00Z'"}, true, true), 10); }), 120170012);
  // The range covers 23 years, about 276 months, so the eleventh window already passes the cap of
  // 10.
  EXPECT_EQ(Code([&] { CalendarWindows("mo", 1, ReadBounds({"time >= '2000-01-01T00:00:00Z'", "time < '2023-01-01T00:00:00Z'"}, true, true), 10); }),
            120170019);
}

// The names are mapped because gtest takes only letters, digits and underscores in them, and
// "Asia/Shanghai" has a slash.
INSTANTIATE_TEST_SUITE_P(Zones, WindowsTest, ::testing::Values("UTC", "Asia/Shanghai"),
                         [](const auto& info) { return std::string(info.param) == "UTC" ? "UTC" : "Shanghai"; });

}  // namespace
}  // namespace timeseries::influxql

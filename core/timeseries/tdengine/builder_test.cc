/*
 * Pins what the TDengine statement builder produces from JSON query items: the exact text, the
 * result shape, the refusal codes and the way a time range is cut into windows. Items turns a JSON
 * array into the objects BuildStatements takes, and each test then compares the returned
 * statements or the thrown ResponseError; no store is contacted. Tests whose result could depend
 * on the process time zone run under both UTC and Asia/Shanghai, with the zone pinned before the
 * build.
 */
#include "core/timeseries/tdengine/builder.h"

#include <gtest/gtest.h>

#include "lib/errors/response_error.h"
#include "lib/util/scoped_local_zone.h"

namespace timeseries::tdengine {
namespace {

// The objects are copied out of the parsed value, so the returned vector does not depend on the
// local that held the JSON.
std::vector<json::object> Items(std::string_view text) {
  const json::value parsed = json::Parse(text);
  std::vector<json::object> out;
  for (const auto& v : parsed.as_array()) out.push_back(v.as_object());
  return out;
}

// Whole statements are compared, so clause order and spacing count too. Some expected values are
// derived: midnight at UTC+8 is 16:00 UTC of the day before, hence the day window's offset of
// 57600s (16 hours); the 24-character id loses its first 6 characters and is matched by the
// remaining 18; in an equality such as `id` = 'o\'k%' only the quote is escaped, since "%" is
// special in a like pattern alone.
TEST(TDengineStatements, GoldenTableInBothZones) {
  struct Case {
    const char* name;
    const char* items;
    std::string statement;
    // Rows that leave this out still assert a single series. A tag group alone must give
    // kGroupsWithStart, and a time group beside a tag kGroups.
    Statement::Shape shape = Statement::Shape::kOne;
  } cases[] = {
      {"only the model", R"~([{"tableId":"m1"}])~", "select * from `p`.`m1`;"},
      {"two fields without group: ts first, null checks",
       R"~([{"tableId":"m1","fields":["p1","p2"]}])~",
       "select ts, `p1`, `p2` from `p`.`m1` where `p1` <> 'null' and `p2` <> 'null';"},
      {"a function: no ts, no null checks", R"~([{"tableId":"m1","fields":["max(p1)"]}])~",
       "select max(`p1`) from `p`.`m1`;"},
      {"quoted field with a tag group", R"~([{"tableId":"m1","fields":["\"p1\""],"group":["site"]}])~",
       "select `p1` from `p`.`m1` group by `site`;", Statement::Shape::kGroupsWithStart},
      {"worked example: mean becomes avg, the day window's offset",
       R"~([{"tableId":"m1","id":"r1","fields":["mean(p1)"],"where":["time >= '2023-01-01T00:00:00+08:00'","time < now()"],"group":["time(1d)"]}])~",
       "select avg(`p1`) from `p`.`m1` where `id` = 'r1' and `ts` >= '2022-12-31T16:00:00Z' and `ts` < now "
       "interval(1d,57600s);"},
      {"months are the store's interval, no offset",
       R"~([{"tableId":"m1","fields":["last(p1)"],"where":["time >= '2023-01-01T00:00:00+08:00'"],"group":["time(1mo)"]}])~",
       "select last(`p1`) from `p`.`m1` where `ts` >= '2022-12-31T16:00:00Z' interval(1n);"},
      {"hour window with a tag group",
       R"~([{"tableId":"m1","fields":["max(p1) AS top"],"group":["time(1h)","site"],"fill":"0","order":"top desc","limit":10.7}])~",
       "select max(`p1`) AS `top` from `p`.`m1` interval(1h) group by `site` fill(value,0) order by `top` desc limit 11;",
       Statement::Shape::kGroups},
      {"epoch nanoseconds are the instant they name",
       R"~([{"tableId":"m1","fields":["max(p1)"],"where":["time >= 1672531200000000000"]}])~",
       "select max(`p1`) from `p`.`m1` where `ts` >= '2023-01-01T00:00:00Z';"},
      {"narrowing: short ids exact, long ids by their last 18 characters, patterns escaped",
       R"~([{"tableId":"m1","fields":["max(p1)"],"department":["d_1"],"andDeptId":["D1"],
             "andDataId":["r1","0123456789abcdef01234567","o'k%"]}])~",
       "select max(`p1`) from `p`.`m1` where ( `department` like '%d\\_1%' ) and ( `department` like '%D1%' ) and "
       "( `id` = 'r1' or `id` like '%6789abcdef01234567%' or `id` = 'o\\'k%' );"},
      {"permitted departments without a department clause let records without one pass",
       R"~([{"tableId":"m1","fields":["max(p1)"],"andDeptId":["d"]}])~",
       "select max(`p1`) from `p`.`m1` where ( `department` like '%d%' or `department` = '' );"},
      {"hostile record and conditions stay literals",
       R"~([{"tableId":"m1","id":"r1'; drop database p; --","fields":["max(p1)"],"where":["site = 'a\\' or 1=1'"],
             "otherCondition":["p1 > 1","or \"x\" < 2"]}])~",
       "select max(`p1`) from `p`.`m1` where `id` = 'r1\\'; drop database p; --' and `site` = 'a\\' or 1=1' and "
       "( `p1` > 1 or `x` < 2 );"},
  };
  // The expected text is the same for both zones, so neither the day offset nor the converted time
  // bounds may follow the zone of the process.
  for (const char* zone : {"UTC", "Asia/Shanghai"}) {
    util::timex::ScopedLocalZone pin(zone);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(zone) + ": " + c.name);
      // A fresh map for each case keeps an alias recorded by one item, such as `top`, from
      // reaching the next.
      convert::AliasMap aliases;
      const auto statements = BuildStatements(Items(c.items), "p", 10000, aliases);
      ASSERT_EQ(statements.size(), 1u);
      EXPECT_EQ(statements[0].text, c.statement);
      EXPECT_EQ(statements[0].shape, c.shape);
    }
  }
}

TEST(TDengineStatements, Refusals) {
  struct Case {
    const char* name;
    const char* items;
    // Code 400 marks the refusals that name a key and position; the longer numbers are the
    // business codes. An empty andDataId is among the refusals: an empty list of permitted records
    // must not turn into a statement without a record filter.
    int64_t status, code;
  } cases[] = {
      {"field not text", R"~([{"tableId":"m","fields":[1]}])~", 400, 120170007},
      {"field expression", R"~([{"tableId":"m","fields":["p1) from x; --"]}])~", 400, 120170007},
      {"id without model", R"~([{"id":"r1"}])~", 400, 120170009},
      {"empty andDataId", R"~([{"tableId":"m","andDataId":[]}])~", 400, 120170010},
      {"time compared with no instant", R"~([{"tableId":"m","where":["time > 1.5"]}])~", 400, 120170012},
      {"a time text out of range", R"~([{"tableId":"m","where":["time > '2023-13-01T00:00:00Z'"]}])~", 400, 120170012},
      {"time group of count 0", R"~([{"tableId":"m","group":["time(0d)"]}])~", 400, 120170017},
      {"group not text", R"~([{"tableId":"m","group":[1]}])~", 400, 400},
      {"department not text", R"~([{"tableId":"m","department":[1]}])~", 400, 400},
      {"andDeptId not text", R"~([{"tableId":"m","andDeptId":[{"a":1}]}])~", 400, 400},
      {"condition with a statement", R"~([{"tableId":"m","where":["site > 'a'; drop database p"]}])~", 400, 400},
      {"regular expressions", R"~([{"tableId":"m","where":["id =~ /x/"]}])~", 400, 400},
      {"fill of another form", R"~([{"tableId":"m","fill":"prev); drop"}])~", 400, 400},
      {"order on an unselected column", R"~([{"tableId":"m","fields":["p1"],"order":"p2 desc"}])~", 400, 400},
      {"model that is no identifier", R"~([{"tableId":"m`; drop"}])~", 400, 400},
      {"quarters without an end", R"~([{"tableId":"m","group":["time(1q)"],"where":["time >= '2023-02-15T00:00:00+08:00'"]}])~",
       400, 120170012},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    convert::AliasMap aliases;
    try {
      BuildStatements(Items(c.items), "p", 10000, aliases);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "not refused";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.status_code(), c.status);
      EXPECT_EQ(e.code(), c.code);
    }
  }
  convert::AliasMap aliases;
  // Window lists past the cap: three quarters, five sampling days, at most two windows.
  for (const char* items :
       {R"~([{"tableId":"m","group":["time(1q)"],"where":["time >= '2023-01-01T00:00:00+08:00'","time < '2023-09-01T00:00:00+08:00'"]}])~",
        R"~([{"tableId":"m","fields":["p1"],"type":"day","startTime":{"hms":"08:00:00"},
             "where":["time >= '2023-03-01T00:00:00+08:00'","time < '2023-03-06T00:00:00+08:00'"]}])~"}) {
    SCOPED_TRACE(items);
    try {
      // With a cap of 2 both items exceed it. January to September 1 touches three quarters, and
      // 08:00 on March 1 to 5 gives five sampling days whether the process runs at UTC or at
      // UTC+8.
      BuildStatements(Items(items), "p", 2, aliases);
      ADD_FAILURE() << "not refused";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), 120170019);
    }
  }
  // The item itself is valid, as the golden table's first case shows, so the refusal comes from
  // the hyphen in the project name.
  EXPECT_THROW(BuildStatements(Items(R"~([{"tableId":"m"}])~"), "p-1", 10000, aliases), errors::ResponseError);
  // With the model's points at hand, a condition names only them, id, department and time.
  const influxql::PointsByModel points{{"m", {"p1"}}};
  // `id` passes although the points listed for "m" hold only p1.
  EXPECT_NO_THROW(BuildStatements(Items(R"~([{"tableId":"m","where":["p1 > 1 and id = 'r'"]}])~"), "p", 10000, aliases, &points));
  // The same check reaches otherCondition, not just where.
  EXPECT_THROW(BuildStatements(Items(R"~([{"tableId":"m","otherCondition":["p2 > 1"]}])~"), "p", 10000, aliases, &points),
               errors::ResponseError);
  // An item with a `type` that is no text adds nothing.
  EXPECT_TRUE(BuildStatements(Items(R"~([{"tableId":"m","type":5}])~"), "p", 10000, aliases).empty());
}

TEST(TDengineStatements, QuarterWindowsAdvanceInBothZones) {
  for (const char* zone : {"UTC", "Asia/Shanghai"}) {
    SCOPED_TRACE(zone);
    util::timex::ScopedLocalZone pin(zone);
    convert::AliasMap aliases;
    // From 15 February to August: windows end on the quarter starts at 00:00 UTC+8.
    auto one = BuildStatements(Items(R"~([{"tableId":"m","id":"r1","fields":["max(p1)"],"group":["time(1q)"],
        "where":["time >= '2023-02-15T00:00:00+08:00'","time < '2023-08-10T00:00:00+08:00'"],"otherCondition":["p1 > 0"]}])~"),
                               "p", 10000, aliases);
    // February 15 to August 10 is cut at April 1 and July 1, which leaves three windows, the first
    // and last shorter than a quarter.
    ASSERT_EQ(one.size(), 3u);
    // A label is the month its window starts in at UTC+8, so the clipped first window is "2023-02"
    // and not the quarter's own "2023-01". The first statement already carries the labels of all
    // three windows.
    EXPECT_EQ(one[0].labels, (std::vector<std::string>{"2023-02", "2023-04", "2023-07"}));
    EXPECT_EQ(one[0].shape, Statement::Shape::kQuarter);
    // April 1 00:00 at UTC+8 is March 31 16:00 UTC. The end is exclusive and the next window
    // starts at that same instant, so a row on the boundary falls into exactly one window.
    EXPECT_EQ(one[0].text,
              "select max(`p1`) from `p`.`m` where `id` = 'r1' and `ts` >= '2023-02-14T16:00:00Z' and `ts` < "
              "'2023-03-31T16:00:00Z' and ( `p1` > 0 ) interval(1q);");
    EXPECT_NE(one[1].text.find("`ts` >= '2023-03-31T16:00:00Z' and `ts` < '2023-06-30T16:00:00Z'"), std::string::npos);
    // The last window stops at the item's own end, August 10 00:00 at UTC+8, instead of running on
    // to October 1.
    EXPECT_NE(one[2].text.find("`ts` >= '2023-06-30T16:00:00Z' and `ts` < '2023-08-09T16:00:00Z'"), std::string::npos);
    // time(2q): windows two quarters long.
    auto two = BuildStatements(Items(R"~([{"tableId":"m","fields":["max(p1)"],"group":["time(2q)"],
        "where":["time >= '2023-02-15T00:00:00+08:00'","time < '2024-02-01T00:00:00+08:00'"]}])~"),
                               "p", 10000, aliases);
    // The clipped first quarter counts as one of the two: February 15 to July 1, July 1 to January
    // 1, then January 1 to February 1, 2024.
    ASSERT_EQ(two.size(), 3u);
    EXPECT_NE(two[0].text.find("`ts` < '2023-06-30T16:00:00Z' interval(2q)"), std::string::npos) << two[0].text;
    EXPECT_NE(two[1].text.find("`ts` >= '2023-06-30T16:00:00Z' and `ts` < '2023-12-31T16:00:00Z'"), std::string::npos);
  }
}

TEST(TDengineStatements, InstantSamplingWindowsInBothZones) {
  for (const char* zone : {"UTC", "Asia/Shanghai"}) {
    SCOPED_TRACE(zone);
    util::timex::ScopedLocalZone pin(zone);
    convert::AliasMap aliases;
    // Every day at 08:30 UTC+8 from 1 March to 3 March 12:00: three windows, the last cut
    // at the end; a group is not read, ts leads the list.
    auto day = BuildStatements(Items(R"~([{"tableId":"m","fields":["p1"],"group":["site"],"type":"day","startTime":{"hms":"08:30:00"},
        "where":["time >= '2023-03-01T00:00:00+08:00'","time < '2023-03-03T12:00:00+08:00'"]}])~"),
                               "p", 10000, aliases);
    ASSERT_FALSE(day.empty());
    EXPECT_EQ(day[0].shape, Statement::Shape::kSampling);
    // 08:30 is 00:30 UTC in Shanghai but 08:30 UTC under UTC. The item ends at 04:00 UTC on March
    // 3, before that day's 08:30 UTC, so a third window exists only in the Shanghai run and the
    // count is checked only there.
    if (std::string(zone) == "Asia/Shanghai") {  // the sampling instant is of the service's zone
      ASSERT_EQ(day.size(), 3u);
      // Unlike a plain field query, the sampling statement has no `p1` <> 'null' check, and the
      // item's site group leaves no trace in it.
      EXPECT_EQ(day[0].text,
                "select ts, `p1` from `p`.`m` where `ts` >= '2023-03-01T00:30:00Z' and `ts` < '2023-03-02T00:30:00Z';");
      EXPECT_NE(day[2].text.find("`ts` >= '2023-03-03T00:30:00Z' and `ts` < '2023-03-03T04:00:00Z'"), std::string::npos);
    } else {
      EXPECT_NE(day[0].text.find("`ts` >= '2023-03-01T08:30:00Z' and `ts` < '2023-03-02T08:30:00Z'"), std::string::npos)
          << day[0].text;
    }
    auto week = BuildStatements(Items(R"~([{"tableId":"m","fields":["max(p1)"],"type":"week","startTime":{"week":1,"hms":"08:30:00"},
        "where":["time >= '2023-03-01T00:00:00+08:00'","time < '2023-03-20T00:00:00+08:00'"]}])~"),
                                "p", 10000, aliases);
    // March 1, 2023 is a Wednesday, so sampling starts on the following Monday. The end, March 20
    // 00:00 at UTC+8, comes before 08:30 of that Monday in either zone, so no third window opens.
    ASSERT_EQ(week.size(), 2u);  // Mondays 6 and 13 March, the second cut at the end
    // The comparison stops at the "T" because the time of day differs between the zones while the
    // date does not.
    EXPECT_NE(week[0].text.find("`ts` >= '2023-03-06T"), std::string::npos) << week[0].text;
    EXPECT_NE(week[0].text.find("`ts` < '2023-03-13T"), std::string::npos) << week[0].text;
    // An end of now(): no end bound, refused; an unknown type is refused before any window.
    for (const char* items : {R"~([{"tableId":"m","type":"day","startTime":{"hms":"08:00:00"},"where":["time >= '2023-03-01T00:00:00+08:00'","time < now()"]}])~",
                              R"~([{"tableId":"m","type":"fortnight","startTime":{"hms":"08:00:00"},"where":["time >= '2023-03-01T00:00:00+08:00'","time < '2023-03-03T00:00:00+08:00'"]}])~"}) {
      try {
        BuildStatements(Items(items), "p", 10000, aliases);
        ADD_FAILURE() << items;
      } catch (const errors::ResponseError& e) {
        // One assertion serves both items: 120170012 is the code for a missing bound, and
        // 120170013 is accepted beside it.
        EXPECT_TRUE(e.code() == 120170012 || e.code() == 120170013) << e.code();
      }
    }
  }
}

}  // namespace
}  // namespace timeseries::tdengine

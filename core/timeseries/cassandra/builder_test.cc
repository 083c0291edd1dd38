/*
 * Checks that JSON history items turn into the expected CQL text, or are refused with the expected
 * code, without any store being involved. Item lists are written as raw JSON, parsed into objects
 * and handed to BuildQueries, and the resulting statements are compared as whole strings or by the
 * part that matters. The tests of plain, quarter and period statements run once under UTC and once
 * under Asia/Shanghai, because a bound written without a zone is read in the service's local zone.
 * That zone has to be pinned before the items are built. Refusals are table-driven and compare the
 * code of the thrown ResponseError.
 */
#include "core/timeseries/cassandra/builder.h"

#include <gtest/gtest.h>

#include "lib/errors/response_error.h"
#include "lib/util/scoped_local_zone.h"

namespace timeseries::cassandra {
namespace {

// Turns a JSON array of objects into the vector BuildQueries takes. The elements are copied out of
// the parsed value, which ends with this function, so the result stands on its own. The text has
// to be an array of objects; "[]" gives an empty vector.
std::vector<json::object> Items(std::string_view text) {
  const json::value parsed = json::Parse(text);
  std::vector<json::object> out;
  for (const auto& v : parsed.as_array()) out.push_back(v.as_object());
  return out;
}

// Builds with project "p1", so model t1 reads from "s_p1_t1". The alias map is dropped on return,
// so a test that looks at aliases calls BuildQueries itself. No points are passed, which means
// that conditions here may name columns no model declares. The default cap of 10000 is far above
// the window counts used; the cap cases pass their own.
std::vector<Query> Build(std::string_view items, int64_t max_windows = 10000) {
  convert::AliasMap aliases;
  return BuildQueries(Items(items), "p1", max_windows, aliases);
}

// For checks on the window bounds alone, where the rest of the statement is already pinned by a
// full comparison nearby.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each statement is the template "select %s from "s_%s_%s" %s %s %s %s %s %s %s %s %s;"
// with its nine clause slots, so empty slots leave runs of blanks.
TEST(CassandraStatements, PlainGoldenTableInBothZones) {
  // An empty `shanghai` means the statement must be the same in both zones, as it is for bounds
  // with "Z" or an explicit offset. The bucket offsets in the table are the lower bound's distance
  // into its UTC day: 2024-01-01T00:00:00+08:00 is 16:00 UTC of the day before, and 16 * 3600
  // gives time(1d,57600s); a bound at 06:00 UTC gives 21600s. A bound at midnight UTC leaves
  // time(1d) without an offset.
  struct Case {
    const char* name;
    const char* items;
    std::string statement;
    std::string shanghai = "";  // when the service's zone changes the statement
  } cases[] = {
      {"no fields select everything", R"~([{"tableId":"t1"}])~", R"~(select * from "s_p1_t1"         ;)~"},
      {"fields that are no list select nothing", R"~([{"tableId":"t1","fields":"p1"}])~",
       R"~(select  from "s_p1_t1"         ;)~"},
      {"the record opens the conditions", R"~([{"tableId":"t1","id":"r1"}])~",
       R"~(select * from "s_p1_t1"  where id = 'r1'        ;)~"},
      {"tablename over tableId, fields quoted, mean as avg, aliases quoted",
       R"~([{"tableId":"t0","tablename":"t1","fields":["p1","\"p2\"","MEAN(p3)","avg(p4) as a4","max(p5) AS Top"]}])~",
       R"~(select  "p1", "p2", avg("p3"), avg("p4") AS "a4", max("p5") AS "Top" from "s_p1_t1"         ;)~"},
      {"a department list without a record", R"~([{"tableId":"t1","department":["d1","d2"]}])~",
       R"~(select * from "s_p1_t1"    where  department IN ( 'd1','d2' )       ;)~"},
      {"a department object: model and department joined", R"~([{"tableId":"t1","id":"r1","department":{"t9":["d1"],"t8":[]}}])~",
       R"~(select * from "s_p1_t1"  where id = 'r1'   and  department IN ( 't9_d1' )       ;)~"},
      {"permitted departments without a department clause let records without one pass",
       R"~([{"tableId":"t1","andDeptId":["a1","a2"]}])~",
       R"~(select * from "s_p1_t1"     where  department IN ( 'a1','a2' ,'' )      ;)~"},
      {"permitted departments after a department clause",
       R"~([{"tableId":"t1","department":["d1"],"andDeptId":["a1"]}])~",
       R"~(select * from "s_p1_t1"    where  department IN ( 'd1' )   and department IN ( 'a1' )      ;)~"},
      {"permitted records after the record", R"~([{"tableId":"t1","id":"r1","andDataId":["r1","r2"]}])~",
       R"~(select * from "s_p1_t1"  where id = 'r1'     and  id IN ( 'r1','r2' )     ;)~"},
      {"permitted records alone", R"~([{"tableId":"t1","andDataId":["r2"]}])~",
       R"~(select * from "s_p1_t1"      where  id IN ( 'r2' )     ;)~"},
      {"uid: the record continues an open condition", R"~([{"tableId":"t1","uid":"u","id":"r1","andDataId":["r1"]}])~",
       R"~(select * from "s_p1_t1"   and id = 'r1'    and  id IN ( 'r1' )     ;)~"},
      {"a lower bound at a whole hour leaves the bucket as it is",
       R"~([{"tableId":"t1","fields":["max(p1)"],"where":["time >= '2024-01-01T00:00:00Z'"],"group":["time(1h)"]}])~",
       R"~(select  max("p1") from "s_p1_t1"       where time >= '2024-01-01T00:00:00Z'  group by time(1h)  ;)~"},
      {"worked example: a day bucket gets the lower bound's offset",
       R"~([{"tableId":"t1","id":"r1","fields":["max(p1)"],"where":["time >= '2024-01-01T00:00:00+08:00'","time < now()"],"group":["time(1d)","site"],"order":"time desc","limit":10.4}])~",
       R"~(select  max("p1") from "s_p1_t1"  where id = 'r1'      and time >= '2023-12-31T16:00:00Z' and time < now()  group by time(1d,57600s),"site" order by time desc limit 10;)~"},
      {"a local lower bound: the offset of the service's zone",
       R"~([{"tableId":"t1","where":["time >= '2024-01-01 00:00:00'"],"group":["time(1d)"]}])~",
       R"~(select * from "s_p1_t1"       where time >= '2024-01-01T00:00:00Z'  group by time(1d)  ;)~",
       R"~(select * from "s_p1_t1"       where time >= '2023-12-31T16:00:00Z'  group by time(1d,57600s)  ;)~"},
      {"the last lower bound sets the offset; years are passed over",
       R"~([{"tableId":"t1","where":["time >= '2024-01-01T00:00:00Z'","time > '2024-01-01T06:00:00Z'"],"group":["time(1y)","time(1d)"]}])~",
       R"~(select * from "s_p1_t1"       where time >= '2024-01-01T00:00:00Z' and time > '2024-01-01T06:00:00Z'  group by time(1y,21600s),time(1d,21600s)  ;)~"},
      {"a condition with now never sets the offset",
       R"~([{"tableId":"t1","where":["time > now() - 1h"],"group":["time(1d)"]}])~",
       R"~(select * from "s_p1_t1"       where time > now() - 1h  group by time(1d)  ;)~"},
      {"otherCondition alone opens its own group", R"~([{"tableId":"t1","otherCondition":["a = 1","or","b = 2"]}])~",
       R"~(select * from "s_p1_t1"       where ( "a" = 1 or "b" = 2 )    ;)~"},
      {"otherCondition after the conditions",
       R"~([{"tableId":"t1","department":["d1"],"where":["p1 > 2"],"otherCondition":["a = 1","or","b = 2"]}])~",
       R"~(select * from "s_p1_t1"    where  department IN ( 'd1' )     and "p1" > 2 and ( "a" = 1 or "b" = 2 )    ;)~"},
      {"a limit as text gives no limit; an order on a column", R"~([{"tableId":"t1","limit":"10","order":"p1 ASC"}])~",
       R"~(select * from "s_p1_t1"        order by "p1" asc ;)~"},
      {"hostile texts stay literals",
       R"~([{"tableId":"t1","id":"r1' or '1'='1","department":["d1') or ('1'='1"],"where":["site = 'a\\' or 1=1'"]}])~",
       R"~(select * from "s_p1_t1"  where id = 'r1'' or ''1''=''1'   and  department IN ( 'd1'') or (''1''=''1' )     and "site" = 'a'' or 1=1'   ;)~"},
  };
  // Both zones run over the whole table, so a case that depends on the local zone by mistake fails
  // in one of them.
  for (const char* zone : {"UTC", "Asia/Shanghai"}) {
    // Has to be in place before Build runs below, since bounds without a zone are resolved while
    // the statement is built.
    util::timex::ScopedLocalZone pin(zone);
    for (const auto& c : cases) {
      // Names zone and case in a failure message, as the same case runs twice.
      SCOPED_TRACE(std::string(zone) + ": " + c.name);
      const auto queries = Build(c.items);
      // Fatal rather than EXPECT, because the next lines index element 0.
      ASSERT_EQ(queries.size(), 1u);
      EXPECT_EQ(queries[0].path, Query::Path::kPlain);
      ASSERT_EQ(queries[0].statements.size(), 1u);
      // The second expectation counts only under Asia/Shanghai and only where a case gives one;
      // otherwise the common statement is expected.
      const bool shanghai = std::string(zone) == "Asia/Shanghai" && !c.shanghai.empty();
      // Compared in full, blanks included: each empty clause slot adds a blank, so a clause placed
      // in the wrong slot shows up even when the words are right.
      EXPECT_EQ(queries[0].statements[0], shanghai ? c.shanghai : c.statement);
    }
  }
  // A numeric id is accepted and kept as text, so 5 comes back as "5".
  const auto record = Build(R"~([{"tableId":"t1","id":5}])~");
  EXPECT_EQ(record[0].record_id, "5");
  EXPECT_EQ(record[0].model_id, "t1");
  // No items, and an item whose type is null: nothing at all.
  EXPECT_TRUE(Build("[]").empty());
  // A `type` key that is present but null is not the same as a missing one: without the key this
  // item would give a plain statement, as the first case of the table does.
  EXPECT_TRUE(Build(R"~([{"tableId":"t1","type":null}])~").empty());
  // Here the type is valid but `startTime` is text instead of an object, so the item is skipped
  // without an error and the result is empty.
  EXPECT_TRUE(Build(R"~([{"tableId":"t1","type":"day","startTime":"08:00"}])~").empty());
  // The aliases of every field expression are kept for the conversion.
  convert::AliasMap aliases;
  // The key is the model and the alias joined by "|", and the value is the bare column without its
  // function: "max(p5) as top" on t1 is stored as "t1|top" -> "p5".
  BuildQueries(Items(R"~([{"tableId":"t1","fields":["max(p5) as top"]}])~"), "p1", 10000, aliases);
  EXPECT_EQ(aliases.at("t1|top"), "p5");
}

// Refusals with a code of their own are listed with it; the others carry 400 as code as well as
// status. The two have to be told apart, so both are checked for every case.
TEST(CassandraStatements, Refusals) {
  struct Case {
    const char* name;
    const char* items;
    int64_t code;
  } cases[] = {
      {"a field that is no text", R"~([{"tableId":"t1","fields":["p1",null]}])~", 120170007},
      {"a field that would end the list", R"~([{"tableId":"t1","fields":["p1\" from x; --"]}])~", 120170007},
      {"a record without a model", R"~([{"id":"r1"}])~", 120170009},
      {"no permitted departments", R"~([{"tableId":"t1","andDeptId":[]}])~", 120170010},
      {"no permitted records", R"~([{"tableId":"t1","andDataId":[]}])~", 120170010},
      {"a lower bound with Z that cannot be read",
       R"~([{"tableId":"t1","where":["time >= '2024-13-01T00:00:00Z'"],"group":["time(1d)"]}])~", 120170012},
      {"a + bound too short for an offset", R"~([{"tableId":"t1","where":["time >= '1+2'"],"group":["time(1d)"]}])~",
       120170012},
      {"a time group of length zero", R"~([{"tableId":"t1","group":["time(0s)"]}])~", 120170017},
      {"a month bucket reached by the offset scan",
       R"~([{"tableId":"t1","where":["time >= '2024-01-01T00:00:00Z'"],"group":["time(1mo)"]}])~", 120170017},
      {"a department that is no text", R"~([{"tableId":"t1","department":[1]}])~", 400},
      {"a permitted record that is no text", R"~([{"tableId":"t1","andDataId":[{"id":1}]}])~", 400},
      {"a condition that ends the statement", R"~([{"tableId":"t1","where":["p1 > 1; drop table x"]}])~", 400},
      {"an otherCondition with a function", R"~([{"tableId":"t1","otherCondition":["token(id) > 1"]}])~", 400},
      {"regular expressions", R"~([{"tableId":"t1","where":["id =~ /x/"]}])~", 400},
      {"a group that is no name", R"~([{"tableId":"t1","group":["site; drop"]}])~", 400},
      {"an order of another form", R"~([{"tableId":"t1","order":"time desc; drop table x"}])~", 400},
      {"a model that is no identifier", R"~([{"tableId":"t1\"; drop table x; --"}])~", 400},
      {"no model", R"~([{"fields":["p1"]}])~", 400},
  };
  // The zone is not pinned here, so the outcome of these cases must not depend on the zone of the
  // machine running the test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Build(c.items);
      // Reached only if Build did not throw. It records a failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "not refused";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.status_code(), 400);
      // The message is printed on a mismatch, which shows which other rule refused the item first.
      EXPECT_EQ(e.code(), c.code) << e.what();
    }
  }
  // The project name becomes part of the table name, so it is checked like the model id: the
  // hyphen in "p-1" is enough to refuse an item that is otherwise fine.
  convert::AliasMap aliases;
  EXPECT_THROW(BuildQueries(Items(R"~([{"tableId":"t1"}])~"), "p-1", 10000, aliases), errors::ResponseError);
  // A refusal of a later item refuses the whole list.
  EXPECT_THROW(Build(R"~([{"tableId":"t1"},{"tableId":"t1","fields":[1]}])~"), errors::ResponseError);
  // With the model's points at hand, a condition names only them, id, department and time.
  const influxql::PointsByModel points{{"t1", {"p1"}}};
  // One condition text may hold several comparisons. p1 passes because it is listed for t1, and id
  // passes although it is not listed; p2 below is neither and is refused.
  EXPECT_NO_THROW(BuildQueries(Items(R"~([{"tableId":"t1","where":["p1 > 1 and id = 'r'"]}])~"), "p", 10000, aliases, &points));
  EXPECT_THROW(BuildQueries(Items(R"~([{"tableId":"t1","where":["p2 > 1"]}])~"), "p", 10000, aliases, &points),
               errors::ResponseError);
}

TEST(CassandraStatements, QuarterWindowsInBothZones) {
  for (const char* zone : {"UTC", "Asia/Shanghai"}) {
    SCOPED_TRACE(zone);
    util::timex::ScopedLocalZone pin(zone);
    // Picks the expected instants for bounds without a zone; a local midnight in Shanghai is 16:00
    // UTC of the day before.
    const bool utc = std::string(zone) == "UTC";
    // Worked example: from 10 February to 15 September local, one window per quarter at
    // UTC+8, the last to the end; where is read for the range alone, group by stays empty.
    const auto q = Build(R"~([{"tableId":"t1","id":"r1","fields":["max(p1)"],"group":["time(1q)"],"order":"time asc","limit":5,
        "where":["time >= '2024-02-10 00:00:00'","time < '2024-09-15 00:00:00'"],"otherCondition":["p1 > 0"]}])~");
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].path, Query::Path::kQuarter);
    // Labels are months at UTC+8, not in UTC: the second window starts at 2024-03-31T16:00:00Z,
    // which is 1 April 00:00 there, hence "2024-04". The first label is the month of the range's
    // start, February, and not the quarter's first month.
    EXPECT_EQ(q[0].labels, (std::vector<std::string>{"2024-02", "2024-04", "2024-07"}));
    ASSERT_EQ(q[0].statements.size(), 3u);
    // Only the outer start moves with the local zone; the quarter boundary 2024-03-31T16:00:00Z is
    // the same in both. The record has already opened the conditions, so the window continues with
    // "and", while otherCondition, order and limit are repeated in the statement.
    EXPECT_EQ(q[0].statements[0],
              std::string(R"~(select  max("p1") from "s_p1_t1"  where id = 'r1'      and time >= ')~") +
                  (utc ? "2024-02-10T00:00:00Z" : "2024-02-09T16:00:00Z") +
                  R"~(' and time < '2024-03-31T16:00:00Z'  and ( "p1" > 0 )   order by time asc limit 5;)~");
    // Windows are half-open and meet exactly: each starts at the instant the one before excludes,
    // so a row on a boundary is read once.
    EXPECT_TRUE(Contains(q[0].statements[1], "time >= '2024-03-31T16:00:00Z' and time < '2024-06-30T16:00:00Z' "));
    EXPECT_TRUE(Contains(q[0].statements[2], std::string("time >= '2024-06-30T16:00:00Z' and time < '") +
                                                 (utc ? "2024-09-15T00:00:00Z" : "2024-09-14T16:00:00Z") + "' "));
    // time(2q): boundaries six months apart; without any key the window opens the conditions.
    const auto two = Build(R"~([{"tableId":"t1","group":["time(2q)"],
        "where":["time >= '2024-02-10T00:00:00+08:00'","time < '2025-02-01T00:00:00+08:00'"]}])~");
    // The boundaries inside the range are 1 July 2024 and 1 January 2025 at UTC+8, which cut it
    // into three windows; the last is the single month up to 1 February 2025.
    ASSERT_EQ(two[0].statements.size(), 3u);
    EXPECT_EQ(two[0].statements[0],
              R"~(select * from "s_p1_t1"       where time >= '2024-02-09T16:00:00Z' and time < '2024-06-30T16:00:00Z'    ;)~");
    EXPECT_TRUE(Contains(two[0].statements[1], "time >= '2024-06-30T16:00:00Z' and time < '2024-12-31T16:00:00Z' "));
    // A range inside one quarter: one window from the start to the end.
    const auto one = Build(R"~([{"tableId":"t1","group":["time(1q)"],
        "where":["time >= '2024-05-02T00:00:00Z'","time <= '2024-05-20T00:00:00Z'"]}])~");
    // The upper bound is given as "<=" but the window is written with "<", so a row at exactly the
    // end instant is not read.
    ASSERT_EQ(one[0].statements.size(), 1u);
    EXPECT_EQ(one[0].labels, std::vector<std::string>{"2024-05"});
    EXPECT_TRUE(Contains(one[0].statements[0], "time >= '2024-05-02T00:00:00Z' and time < '2024-05-20T00:00:00Z' "));
    // A quarter item with a type takes the period path.
    const auto typed = Build(R"~([{"tableId":"t1","group":["time(1q)"],"type":"day","startTime":{"hms":"00:00:00"},
        "where":["time >= '2024-05-02T00:00:00+08:00'","time < '2024-05-03T00:00:00+08:00'"]}])~");
    // The type wins over the time(1q) group, so the answer has one element per period instead of
    // one series.
    EXPECT_EQ(typed[0].path, Query::Path::kPeriod);
  }
  struct Refusal {
    const char* name;
    const char* items;
    int64_t code;
  } refusals[] = {
      {"no end", R"~([{"tableId":"t1","group":["time(1q)"],"where":["time >= '2024-02-10T00:00:00Z'"]}])~", 120170012},
      {"no start", R"~([{"tableId":"t1","group":["time(1q)"],"where":["time < '2024-02-10T00:00:00Z'"]}])~", 120170012},
      {"more windows than the cap",
       R"~([{"tableId":"t1","group":["time(1q)"],"where":["time >= '2024-02-10T00:00:00Z'","time < '2024-09-15T00:00:00Z'"]}])~",
       120170019},
  };
  // The cap is 2 here. The range from 10 February to 15 September touches three quarters and so
  // goes over it by one; the other two cases fail on the missing bound.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    try {
      Build(r.items, 2);
      ADD_FAILURE() << "not refused";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), r.code) << e.what();
    }
  }
}

// Period windows start from the anchor in `startTime`, not from the range's start, and the last
// one is cut at the range's end.
TEST(CassandraStatements, PeriodWindowsInBothZones) {
  for (const char* zone : {"UTC", "Asia/Shanghai"}) {
    SCOPED_TRACE(zone);
    util::timex::ScopedLocalZone pin(zone);
    const bool utc = std::string(zone) == "UTC";
    // Days from 08:00 local, a start at 00:00 and an end three days later: 08:00 to 08:00
    // twice, then 08:00 to the end; the first eight hours are not read, nor the "now"
    // condition, nor the group.
    const auto day = Build(R"~([{"tableId":"t1","id":"r1","fields":["p1"],"group":["site"],"type":"day","startTime":{"hms":"08:00:00"},
        "where":["time >= '2024-03-01 00:00:00'","time < '2024-03-04 00:00:00'","time < now()"],"otherCondition":["p1 > 0"]}])~");
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0].path, Query::Path::kPeriod);
    ASSERT_EQ(day[0].statements.size(), 3u);
    // The anchor 08:00 is local time: under Asia/Shanghai it is 00:00 UTC of the same day, so the
    // whole window shifts by eight hours between the zones.
    EXPECT_EQ(day[0].statements[0],
              std::string(R"~(select  "p1" from "s_p1_t1"  where id = 'r1'      and time >= ')~") +
                  (utc ? "2024-03-01T08:00:00Z' and time < '2024-03-02T08:00:00Z'"
                       : "2024-03-01T00:00:00Z' and time < '2024-03-02T00:00:00Z'") +
                  R"~(  and ( "p1" > 0 )    ;)~");
    // The last window is cut to 16 hours, from 08:00 on 3 March to the end at local midnight,
    // which is 16:00 UTC in Shanghai.
    EXPECT_TRUE(Contains(day[0].statements[2], utc ? "time >= '2024-03-03T08:00:00Z' and time < '2024-03-04T00:00:00Z' "
                                                   : "time >= '2024-03-03T00:00:00Z' and time < '2024-03-03T16:00:00Z' "));
    // "hms" of minutes and seconds: hours at minute 30.
    const auto hour = Build(R"~([{"tableId":"t1","type":"hour","startTime":{"hms":"30:00"},
        "where":["time >= '2024-03-01T00:00:00Z'","time < '2024-03-01T02:00:00Z'"]}])~");
    // These expectations need no zone switch: the bounds carry "Z", and Shanghai's offset is a
    // whole number of hours, so minute 30 falls on the same instants. The half hour before 00:30
    // is left out, and the second window ends early at 02:00.
    ASSERT_EQ(hour[0].statements.size(), 2u);
    EXPECT_TRUE(Contains(hour[0].statements[0], "time >= '2024-03-01T00:30:00Z' and time < '2024-03-01T01:30:00Z' "));
    EXPECT_TRUE(Contains(hour[0].statements[1], "time >= '2024-03-01T01:30:00Z' and time < '2024-03-01T02:00:00Z' "));
  }
  struct Refusal {
    const char* name;
    const char* items;
    int64_t code;
  } refusals[] = {
      {"an end given only with now",
       R"~([{"tableId":"t1","type":"day","startTime":{"hms":"08:00:00"},"where":["time >= '2024-03-01T00:00:00Z'","time < now()"]}])~",
       120170012},
      {"no start", R"~([{"tableId":"t1","type":"day","startTime":{"hms":"08:00:00"},"where":["time < '2024-03-01T00:00:00Z'"]}])~",
       120170012},
      {"an unknown period type",
       R"~([{"tableId":"t1","type":"fortnight","startTime":{"hms":"08:00:00"},"where":["time >= '2024-03-01T00:00:00Z'","time < '2024-03-03T00:00:00Z'"]}])~",
       120170013},
      {"more windows than the cap",
       R"~([{"tableId":"t1","type":"hour","startTime":{"hms":"00:00"},"where":["time >= '2024-03-01T00:00:00Z'","time < '2024-03-02T00:00:00Z'"]}])~",
       120170019},
  };
  // With a cap of 10, hourly periods over one day would need 24 windows and are refused. The
  // unknown type spans just two days, so its code comes from the type and not from the cap.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    try {
      Build(r.items, 10);
      ADD_FAILURE() << "not refused";
    } catch (const errors::ResponseError& e) {
      // Only the code is compared, which is enough to tell a missing bound, an unknown type and
      // the cap apart.
      EXPECT_EQ(e.code(), r.code) << e.what();
    }
  }
}

}  // namespace
}  // namespace timeseries::cassandra

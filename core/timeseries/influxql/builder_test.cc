// The InfluxQL builder as golden tables: the statements of plain items with their
// narrowing, the runs in answer order, hostile text per position, the refusals, and the
// caps counted before anything is sent. Run under TZ=UTC and TZ=Asia/Shanghai
// (windows_test.cc holds the windows).
#include <gtest/gtest.h>

#include "core/timeseries/influxql/builder.h"
#include "core/timeseries/influxql/items.h"
#include "lib/errors/response_error.h"

namespace timeseries::influxql {
namespace {

// Parses afresh on each call, so what BuildPlan writes into the items cannot carry over from one
// build to the next.
std::vector<json::object> Items(std::string_view text) {
  const json::value list = json::Parse(text);
  std::vector<json::object> out;
  for (const auto& v : list.as_array()) out.push_back(v.as_object());
  return out;
}

Plan Build(std::string_view text, Options o = {}) {
  // The default project is the source of the "p_" prefix in the expected statements.
  if (o.project.empty()) o.project = "p";
  // A named variable, because BuildPlan takes the items by non-const reference. The try_emplace
  // below leaves points a test has set itself, and does nothing for a model that appears twice.
  auto items = Items(text);
  // Every model here has the points a, b, c, p1, p2 and tag.
  for (const auto& item : items) o.points.try_emplace(ModelIdOf(item), std::vector<std::string>{"a", "b", "c", "p1", "p2", "tag"});
  return BuildPlan(items, o);
}

// The code of the refusal, 0 when none.
int64_t Refusal(std::string_view text, Options o = {}) {
  // Only ResponseError is turned into a code; an exception of another type escapes and fails the
  // test.
  try {
    Build(text, o);
  } catch (const errors::ResponseError& e) {
    return e.code();
  }
  return 0;
}

TEST(BuilderTest, PlainStatements) {
  // Items on the left, the exact statement on the right. The "~" delimiter is needed because the
  // texts contain )" themselves, as in "time(1h)", which would end a plain raw string. Among the
  // rules held here: the id 7 is written as the string '7', a limit of 10.4 becomes 10, andDeptId
  // also admits an empty department, and the bound time > 0 becomes the epoch as a timestamp.
  const std::pair<const char*, const char*> cases[] = {
      {R"~([{"tableId":"m"}])~", R"~(select * from "p_m";)~"},
      {R"~([{"tableId":"m","tablename":"m2","fields":["a","mean(b) AS avg","max(\"c\") as top"]}])~",
       R"~(select "a", mean("b") AS "avg", max("c") AS "top" from "p_m2";)~"},
      {R"~([{"tableId":"m","id":7}])~", R"~(select * from "p_m" where "id" = '7';)~"},
      {R"~([{"tableId":"m","andDataId":["a","b"]}])~", R"~(select * from "p_m" where ("id" =~ /^a$|^b$/);)~"},
      {R"~([{"tableId":"m","andDeptId":["d1"]}])~", R"~(select * from "p_m" where ("department" =~ /d1/ or "department" = '');)~"},
      {R"~([{"tableId":"m","department":["d1"],"andDeptId":["d1"]}])~",
       R"~(select * from "p_m" where "department" =~ /d1/ and ("department" =~ /d1/);)~"},
      {R"~([{"tableId":"m","department":{"dm":["r1","r2"]}}])~", R"~(select * from "p_m" where "department" =~ /dm_r1|dm_r2/;)~"},
      {R"~([{"tableId":"m","uid":1,"id":"r"}])~", R"~(select * from "p_m" and "id" = 'r';)~"},
      {R"~([{"tableId":"m","where":["time >= '2023-01-01T10:30:00Z'"],"group":["time(1h)"],"fill":"none","order":"time desc","limit":10.4,"offset":2}])~",
       R"~(select * from "p_m" where ((time >= '2023-01-01T10:30:00Z')) group by time(1h,1800s) fill(none) order by time desc limit 10 offset 2;)~"},
      {R"~([{"tableId":"m","where":["time >= '2023-01-01T10:00:00Z'"],"group":["time(1h)","tag"]}])~",
       R"~(select * from "p_m" where ((time >= '2023-01-01T10:00:00Z')) group by "tag",time(1h);)~"},
      {R"~([{"tableId":"m","andDataId":["r"],"where":["time > 0 or id = 'x'"],"otherCondition":["a > 1","or b < 2"]}])~",
       R"~(select * from "p_m" where ("id" =~ /^r$/) and ((time > '1970-01-01T00:00:00Z' or "id" = 'x') and ("a" > 1 or "b" < 2));)~"},
  };
  for (const auto& [items, statement] : cases) {
    Plan plan = Build(items);
    // An assertion that ends the test, since runs[0] on an empty vector would be undefined.
    ASSERT_EQ(plan.runs.size(), 1u) << items;
    EXPECT_EQ(plan.runs[0].text, statement) << items;
  }
  Options sharded;
  // Build still sets the project to "p"; the expected name "m" shows that sharding leaves it out.
  sharded.sharding = true;
  EXPECT_EQ(Build(R"~([{"tableId":"m"}])~", sharded).runs[0].text, R"~(select * from "m";)~");
  // An alias key is the model id, "|" and the alias, and its value is the point inside the
  // function: mean(p1) AS avgP1 gives "m|avgP1" for "p1". Both "AS" and "as" are covered.
  Plan aliased = Build(R"~([{"tableId":"m","fields":["mean(p1) AS avgP1","last(p2) as l"]}])~");
  EXPECT_EQ(aliased.aliases, (convert::AliasMap{{"m|avgP1", "p1"}, {"m|l", "p2"}}));
}

TEST(BuilderTest, RunsInAnswerOrder) {
  // Sampling by day over a span of two days makes two windows, hence two statements for model "s".
  const char* instant = R"~({"tableId":"s","type":"day","startTime":{"hms":"08:00:00"},
      "where":["time >= '2023-01-01T00:00:00Z'","time < '2023-01-03T00:00:00Z'"]})~";
  // The bounds are midnight on 1 February and on 1 April at UTC+8, two whole months there, and two
  // statements are expected for model "c".
  const char* calendar = R"~({"tableId":"c","group":["time(1mo)"],
      "where":["time >= '2023-01-31T16:00:00Z'","time < '2023-03-31T16:00:00Z'"]})~";
  struct Case {
    std::string items;
    std::vector<std::vector<std::string>> models;  // per run
  };
  // A calendar item splits the plain ones around it into separate runs. A sampling item does not
  // flush, so "s" is expected before "a" although "a" is listed first. In the last case both items
  // are skipped: the plan must hold no run, not even an empty one.
  const Case cases[] = {
      {R"~([{"tableId":"a"},{"tableId":"b"}])~", {{"a", "b"}}},
      {std::string(R"~([{"tableId":"a"},)~") + calendar + R"~(,{"tableId":"b"}])~", {{"a"}, {"c", "c"}, {"b"}}},
      {std::string(R"~([{"tableId":"a"},)~") + instant + "]", {{"s", "s"}, {"a"}}},
      {R"~([{"tableId":"a","type":null},{"tableId":"b","type":"day"}])~", {}},
  };
  for (const auto& k : cases) {
    Plan plan = Build(k.items);
    std::vector<std::vector<std::string>> models;
    // Comparing the model ids of each run checks the order of the runs and the number of
    // statements in each at once.
    for (const auto& r : plan.runs) models.push_back(r.model_ids);
    EXPECT_EQ(models, k.models) << k.items;
  }
}

TEST(BuilderTest, HostileTextIsRefusedOrReadAsTheLiteralItIs) {
  struct Case {
    const char* position;
    std::string items;
    int64_t code;               // 0: built
    const char* statement = "";  // when built
  };
  // Two outcomes are expected. Text in a quoted place, such as a model name, an id or a
  // department, is escaped and stays one literal: the quote in r' or id becomes \' within the
  // string, and the | in r.*|x/ becomes \|, while the bare | between two ids is the builder's own.
  // Text that has a grammar, such as fields, where, group, order and fill, is refused when it does
  // not fit. The 20-digit time group exceeds a 64-bit integer and shares its code with the zero
  // group.
  const Case cases[] = {
      {"field quote", R"~([{"tableId":"m","fields":["a\" from x; drop database y; select \"b"]}])~", 120170007},
      {"field statement", R"~([{"tableId":"m","fields":["a; drop measurement m"]}])~", 120170007},
      {"field newline", R"~([{"tableId":"m","fields":["a\nb"]}])~", 120170007},
      {"field function", R"~([{"tableId":"m","fields":["drop(a)"]}])~", 120170007},
      {"field subquery", R"~([{"tableId":"m","fields":["mean(a) from x"]}])~", 120170007},
      {"field number", R"~([{"tableId":"m","fields":["a",5]}])~", 120170007},
      {"model quote", R"~([{"tableId":"m\"; drop database p; select * from \"x"}])~", 0,
       R"~(select * from "p_m\"; drop database p; select * from \"x";)~"},
      {"model backslash", R"~([{"tableId":"m\\"}])~", 0, R"~(select * from "p_m\\";)~"},
      {"id quote", R"~([{"tableId":"m","id":"r' or id =~ /.*/ or id = '"}])~", 0,
       R"~(select * from "p_m" where "id" = 'r\' or id =~ /.*/ or id = \'';)~"},
      {"id regex", R"~([{"tableId":"m","andDataId":["r.*|x/","a$"]}])~", 0,
       R"~(select * from "p_m" where ("id" =~ /^r\.\*\|x\/$|^a\$$/);)~"},
      {"department regex", R"~([{"tableId":"m","department":["d1/ or id =~ /.*"]}])~", 0,
       R"~(select * from "p_m" where "department" =~ /d1\/ or id =~ \/\.\*/;)~"},
      {"department non-text", R"~([{"tableId":"m","department":["d1",2]}])~", 400},
      {"andDataId non-text", R"~([{"tableId":"m","andDataId":[1]}])~", 400},
      {"tableId statement", R"~([{"tableId":"m;drop database x"}])~", 0, R"~(select * from "p_m;drop database x";)~"},
      {"where statement", R"~([{"tableId":"m","where":["time > 0; drop measurement p_m"]}])~", 400},
      {"where quote", R"~([{"tableId":"m","where":["a > '0'' or 1=1"]}])~", 400},
      {"where bound", R"~([{"tableId":"m","where":["time > '0'' or 1=1"]}])~", 120170012},
      {"where name", R"~([{"tableId":"m","where":["other > 1"]}])~", 400},
      {"field outside the model", R"~([{"tableId":"m","fields":["mean(other)"]}])~", 120170007},
      {"group outside the model", R"~([{"tableId":"m","group":["other"]}])~", 400},
      {"regex ending the statement", R"~([{"tableId":"m","where":["\"a\" =~ /x\\\\/ and \"b\" =~ /)); select * from \"p_m2\" --/"]}])~", 400},
      {"department and record ending in a backslash", R"~([{"tableId":"m","department":["a\\"],"andDataId":["r\\"],"where":["a =~ /x/"]}])~", 0,
       R"~(select * from "p_m" where "department" =~ /a\x5c/ and ("id" =~ /^r\\$/) and (("a" =~ /x/));)~"},
      {"where subquery", R"~([{"tableId":"m","where":["a = (select b from c)"]}])~", 400},
      {"otherCondition statement", R"~([{"tableId":"m","otherCondition":["a > 1", "); drop database p; ("]}])~", 400},
      {"otherCondition non-text", R"~([{"tableId":"m","otherCondition":["a > 1", 3]}])~", 400},
      {"fill", R"~([{"tableId":"m","fill":"none) ; drop database p"}])~", 400},
      {"order", R"~([{"tableId":"m","order":"time desc; drop database p"}])~", 400},
      {"group", R"~([{"tableId":"m","group":["a; drop database p"]}])~", 400},
      {"group two times", R"~([{"tableId":"m","group":["time(1h)","time(1m)"]}])~", 400},
      {"group zero", R"~([{"tableId":"m","group":["time(0h)"]}])~", 120170017},
      {"group huge", R"~([{"tableId":"m","group":["time(99999999999999999999h)"]}])~", 120170017},
      {"group unit", R"~([{"tableId":"m","group":["time(1x)"]}])~", 400},
      {"id without model", R"~([{"id":"r"}])~", 120170009},
      {"empty andDataId", R"~([{"tableId":"m","andDataId":[]}])~", 120170010},
      {"empty andDeptId", R"~([{"tableId":"m","andDeptId":[]}])~", 120170010},
      {"limit negative", R"~([{"tableId":"m","limit":-1}])~", 400},
  };
  // Two pairs here are easy to misread. The same broken quote has one code on a point and another
  // on time, where it is read as a bound. A department's last backslash stands right before the
  // closing slash and is expected as \x5c, whereas in the id pattern a $ comes between and the
  // backslash is simply doubled.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.position);
    // The build is done once for the code and again below for the text; each parses the items
    // anew.
    EXPECT_EQ(Refusal(k.items), k.code);
    if (k.code == 0) {
      // at(0) throws on a plan without runs, so that shows as a failure and not as undefined
      // behaviour.
      EXPECT_EQ(Build(k.items).runs.at(0).text, k.statement);
    }
  }
  // Nothing is built when a later item is refused.
  EXPECT_EQ(Refusal(R"~([{"tableId":"ok"},{"tableId":"m","fields":[1]}])~"), 120170007);
}

TEST(BuilderTest, GeoIsNotServedYet) {
  try {
    // The geo item comes second, after a well-formed one, so the whole list must be refused and
    // not just that item.
    Build(R"~([{"tableId":"m"},{"tableId":"g","geo":{"type":"box"}}])~");
    // Reached only if Build did not throw.
    ADD_FAILURE();
  } catch (const errors::ResponseError& e) {
    // Checks the HTTP status, while Refusal compares the error's own code.
    EXPECT_EQ(e.status_code(), 501);
  }
}

// With the default caps of 1,000,000 values and 10,000 windows, a year by the second is 31,536,000
// + 1 buckets for one field, far past the cap.
TEST(BuilderTest, CapsAreCountedBeforeAnythingIsSent) {
  // A fixed group of one second over a year: its buckets times its fields.
  EXPECT_EQ(Refusal(R"~([{"tableId":"m","fields":["a"],"group":["time(1s)"],
      "where":["time >= '2023-01-01T00:00:00Z'","time < '2024-01-01T00:00:00Z'"]}])~"), 120170019);
  // The same year by the hour is 8,761 values and passes, which shows that the count decides and
  // not the length of the range. The minute sampling after it asks for about 31 × 1,440 = 44,640
  // windows.
  EXPECT_EQ(Refusal(R"~([{"tableId":"m","fields":["a"],"group":["time(1h)"],
      "where":["time >= '2023-01-01T00:00:00Z'","time < '2024-01-01T00:00:00Z'"]}])~"), 0);
  // Sampling by minute over a month.
  EXPECT_EQ(Refusal(R"~([{"tableId":"m","type":"minute","startTime":{"second":0},
      "where":["time >= '2023-01-01T00:00:00Z'","time < '2023-02-01T00:00:00Z'"]}])~"), 120170019);
  Options small;
  // January to June takes about five monthly windows, more than two, so the refusal shows that
  // calendar items obey the option and not a fixed limit.
  small.max_windows = 2;
  EXPECT_EQ(Refusal(R"~([{"tableId":"m","group":["time(1mo)"],
      "where":["time >= '2023-01-01T00:00:00Z'","time < '2023-06-01T00:00:00Z'"]}])~", small), 120170019);
}

}  // namespace
}  // namespace timeseries::influxql

// The time words of record filters at a pinned moment and zone, and the column
// descriptions that decide which fields hold times.
#include <gtest/gtest.h>

#include "core/flow/data/columns.h"
#include "lib/testing/captured_log.h"
#include "lib/util/scoped_local_zone.h"

namespace flow::logic {
namespace {

json::value P(std::string_view text) { return json::Parse(text); }

// Pins both zone and clock, so results depend on neither the machine nor the day of the run.
class TimeWords : public ::testing::Test {
 protected:
  // The value of "createTime" after the rewrite at the local time given.
  json::value At(const std::string& local, const json::value& value, const Columns& columns = {}) {
    // The fields are cut out by position, so the text must have the exact form "2024-05-15
    // 14:25:30", zero-padded.
    const auto now = util::timex::Time::Date(std::stoi(local.substr(0, 4)), std::stoi(local.substr(5, 2)),
                                             std::stoi(local.substr(8, 2)), std::stoi(local.substr(11, 2)),
                                             std::stoi(local.substr(14, 2)), std::stoi(local.substr(17, 2)), 0,
                                             util::timex::Zone::Local())
                         .instant();
    json::object filter{{"createTime", value}};
    // Without columns, "createTime" still counts as a time field through its built-in name.
    FormatTableDataFilterInMap(ctx::Background(), filter, columns, "F1", [now] { return now; });
    return filter.at("createTime");
  }
  // Ranges are half-open: the upper bound is the first moment no longer included.
  static json::value Range(const char* from, const char* to) { return json::object{{"$gte", from}, {"$lt", to}}; }

  // Must outlive each use of the local zone in a test, which being a fixture member ensures.
  util::timex::ScopedLocalZone zone_{"Asia/Shanghai"};
};

TEST_F(TimeWords, TheWordsResolveAtTheirMoment) {
  const char* kT0 = "2024-05-15 14:25:30";  // a Wednesday
  // Counted words align to their unit: "前3天" covers the three days before today, May 12 up to
  // midnight of May 15, while the ending "当前" keeps the clock time 14:25:30. "后" starts with the
  // running unit, so "后2时" spans 14:00 to 16:00. A negative count moves the bound without swapping
  // the two, so "前-2天" gives a range from May 17 to May 15. The "Z" of a timestamp is not
  // converted: 08:00 stays 08:00 in a zone eight hours ahead.
  const struct {
    const char* value;
    json::value result;
  } kCases[] = {
      {"今天", Range("2024-05-15 00:00:00", "2024-05-16 00:00:00")},
      {"昨天", Range("2024-05-14 00:00:00", "2024-05-15 00:00:00")},
      {"明天", Range("2024-05-16 00:00:00", "2024-05-17 00:00:00")},
      {"本周", Range("2024-05-13 00:00:00", "2024-05-20 00:00:00")},
      {"上周", Range("2024-05-06 00:00:00", "2024-05-13 00:00:00")},
      // Calendar years, as in the record queries.
      {"今年", Range("2024-01-01 00:00:00", "2025-01-01 00:00:00")},
      {"去年", Range("2023-01-01 00:00:00", "2024-01-01 00:00:00")},
      {"明年", Range("2025-01-01 00:00:00", "2026-01-01 00:00:00")},
      {"前3天", Range("2024-05-12 00:00:00", "2024-05-15 00:00:00")},
      {"前3天当前", Range("2024-05-12 14:25:30", "2024-05-15 14:25:30")},
      {"后2时", Range("2024-05-15 14:00:00", "2024-05-15 16:00:00")},
      {"后1季度", Range("2024-04-01 00:00:00", "2024-07-01 00:00:00")},
      {"前-2天", Range("2024-05-17 00:00:00", "2024-05-15 00:00:00")},
      {"前0天", Range("2024-05-15 00:00:00", "2024-05-15 00:00:00")},
      {"前10秒", Range("2024-05-15 14:25:20", "2024-05-15 14:25:30")},
      {"当前月", Range("2024-05-01 00:00:00", "2024-06-01 00:00:00")},
      {"当前秒", Range("2024-05-15 14:25:30", "2024-05-15 14:25:31")},
      {"now - 2h", Range("2024-05-15 12:25:30", "2024-05-15 14:25:30")},
      {"nowzero - 2h", Range("2024-05-15 12:00:00", "2024-05-15 14:00:00")},
      {"now + 1w", Range("2024-05-15 14:25:30", "2024-05-22 14:25:30")},
      {"now Q", Range("2024-04-01 00:00:00", "2024-07-01 00:00:00")},
      {"nowinstant w", json::value("2024-05-13 00:00:00")},
      {"nowinstant s", json::value("2024-05-15 14:25:30")},
      {"nowinstant - 1d", json::value("2024-05-14 00:00:00")},
      {"nowinstant + 30s", json::value("2024-05-15 14:26:00")},
      {"2024-05-01", json::value("2024-05-01 00:00:00")},
      {"2024-05-01T08:00:00Z", json::value("2024-05-01 08:00:00")},
      // Shapes that are understood as nothing.
      {"now x", Range("", "")},
      {"now dd", Range("", "")},
      {"当前", Range("", "")},
      {"前3个天", Range("", "")},
      {"nowinstant x", json::value("")},
      {"now  d", json::value("")},
      {"", json::value("")},
      // Not read: the value stays.
      {"now", json::value("now")},
      {"nowinstant", json::value("nowinstant")},
      {"now(1) - 2h", json::value("now(1) - 2h")},
  };
  for (const auto& k : kCases) {
    // Names the word in a failure message, since all cases share one expectation.
    SCOPED_TRACE(k.value);
    EXPECT_EQ(At(kT0, json::value(k.value)), k.result);
  }
}

// Weeks start on Monday, so Sunday May 19 still belongs to the week of May 13. A month added to
// January 31 overflows February: day 31 less 29 days gives March 2 in 2024, less 28 gives March 3
// in 2023.
TEST_F(TimeWords, ASundayAndTheEndOfJanuary) {
  EXPECT_EQ(At("2024-05-19 09:00:00", json::value("本周")), Range("2024-05-13 00:00:00", "2024-05-20 00:00:00"));
  EXPECT_EQ(At("2024-05-19 09:00:00", json::value("nowinstant w")), json::value("2024-05-13 00:00:00"));
  EXPECT_EQ(At("2024-01-31 14:25:30", json::value("now + 1M")), Range("2024-01-31 14:25:30", "2024-03-02 14:25:30"));
  EXPECT_EQ(At("2023-01-31 14:25:30", json::value("now + 1M")), Range("2023-01-31 14:25:30", "2023-03-03 14:25:30"));
  EXPECT_EQ(At("2024-01-31 14:25:30", json::value("上周")), Range("2024-01-22 00:00:00", "2024-01-29 00:00:00"));
}

// The count is empty in the first word, a fraction in the second and a letter in the third. Each
// is logged once, and the filter keeps the word rather than an empty text.
TEST_F(TimeWords, NumbersThatAreNoWholeNumbersAreLoggedAndLeaveTheValue) {
  testing_support::CapturedLog log;
  for (const char* value : {"前天", "前2.5天", "now - xh"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(At("2024-05-15 14:25:30", json::value(value)), json::value(value));
  }
  EXPECT_EQ(log.Count("ERROR", "流程 F1 时间 前天 周期转数字失败,"), 1);
  EXPECT_EQ(log.Count("ERROR", "流程 F1 时间 前2.5天 周期转数字失败,"), 1);
  // For the "now" form the log shows only the count part "xh", not the whole word.
  EXPECT_EQ(log.Count("ERROR", "流程 F1 时间 xh 周期转数字失败,"), 1);
}

TEST_F(TimeWords, OnlyTimeFieldsAtTheTwoDepthsAreRewritten) {
  // "createTime" is described here without a format, which overrides its built-in standing as a
  // time field; "modifyTime" is not described and keeps it.
  Columns columns = ColumnsOfModel(P(R"({"schema":{"properties":{
      "createTime":{"type":"string"},
      "day":{"type":"string","format":"date"},
      "name":{"type":"string"}}}})"));
  auto now = util::timex::Time::Date(2024, 5, 15, 14, 25, 30, 0, util::timex::Zone::Local()).instant();
  // Covers where the walk goes and where it stops. A top-level "$and" and an "$or" nested in
  // another are not entered, nor is the list under "$in". Elements that are no documents, here 3
  // and "x", are passed over.
  json::object filter = P(R"({
      "createTime":"今天",
      "modifyTime":{"$eq":"今天","$in":["今天"]},
      "day":{"$lt":"nowinstant d","$gte":"2024-01-01"},
      "name":"今天",
      "$and":[{"modifyTime":"今天"}],
      "$or":[{"modifyTime":"前1周","$or":[{"modifyTime":"今天"}]},
             {"$and":[{"createTime_default":"后1月"},"x"]},
             3]})")
                            .as_object();
  FormatTableDataFilterInMap(ctx::Background(), filter, columns, "F1", [now] { return now; });
  // On Wednesday May 15, "前1周" is the full week from May 6 to May 13, and "后1月" starts with the
  // running month, May 1 to June 1.
  EXPECT_EQ(filter, P(R"({
      "createTime":"今天",
      "modifyTime":{"$eq":{"$gte":"2024-05-15 00:00:00","$lt":"2024-05-16 00:00:00"},"$in":["今天"]},
      "day":{"$lt":"2024-05-15 00:00:00","$gte":"2024-01-01 00:00:00"},
      "name":"今天",
      "$and":[{"modifyTime":"今天"}],
      "$or":[{"modifyTime":{"$gte":"2024-05-06 00:00:00","$lt":"2024-05-13 00:00:00"},"$or":[{"modifyTime":"今天"}]},
             {"$and":[{"createTime_default":{"$gte":"2024-05-01 00:00:00","$lt":"2024-06-01 00:00:00"}},"x"]},
             3]})"));
}

TEST(Columns, TheSchemaDescribesTypesFormatsRelationsAndOptions) {
  const Columns columns = ColumnsOfModel(P(R"({"schema":{"properties":{
      "dept":{"type":"array","relateTo":"Department"},
      "alarm":{"type":"object","relateTo":"Warning"},
      "device":{"type":"object","relateTo":"Device"},
      "site":{"type":"object","relate":{"id":"t1","fields":[{"key":"a"},{"name":"x"},{"key":"b"}]}},
      "named":{"type":"object","relate":{"id":"t1","relateName":"title","fields":[{"key":"a"}]}},
      "shape":{"type":"object","fieldType":"geo"},
      "stamp":{"type":"string","format":"custom","layout":"2006/01/02"},
      "day":{"type":"string","format":"date","layout":"2006/01/02"},
      "kind":{"type":"string","fieldType":"select","enum1":["a",1,"b"],"enum_title1":"x"},
      "count":{"type":"number","dbType":"int","need":true,"unique":true},
      "own":{"type":"string","key":"renamed"},
      "first":{"type":"string","key":"same","format":"date"},
      "second":{"type":"string","key":"same"},
      "broken":{"type":5},
      "text":"x"}}})"));
  // Of the fifteen properties, "broken" and "text" are malformed and dropped, and "first" and
  // "second" share one key, which leaves twelve.
  EXPECT_EQ(columns.size(), 12u);
  const Column& dept = columns.at("dept");
  // The known target is shortened to "dept", while the field type keeps the lower-case form of the
  // schema's word.
  EXPECT_EQ(dept.relate_to, "dept");
  EXPECT_EQ(dept.relate_name, "name");
  EXPECT_EQ(dept.field_type, "department");
  EXPECT_TRUE(dept.is_foreign);
  EXPECT_EQ(columns.at("alarm").relate_name, "desc");
  // A target outside the known ones leaves the relation empty and shows only in the field type.
  EXPECT_EQ(columns.at("device").relate_to, "");
  EXPECT_EQ(columns.at("device").field_type, "device");
  const Column& site = columns.at("site");
  EXPECT_EQ(site.relate_to, "t1");
  EXPECT_EQ(site.field_type, "t1");
  // The last "key" wins for the related field, and the entry without one is ignored. The display
  // name falls back to the first key unless "relateName" is given, as in "named".
  EXPECT_EQ(site.relate_field, "b");
  EXPECT_EQ(site.relate_name, "a");
  EXPECT_EQ(columns.at("named").relate_name, "title");
  EXPECT_EQ(columns.at("shape").special_obj, "geo");
  EXPECT_EQ(columns.at("stamp").layout, "2006/01/02");
  // A layout is taken over only with the format "custom".
  EXPECT_EQ(columns.at("day").layout, "");
  // Options become texts, so the number 1 reads "1"; titles that are not a list are ignored.
  EXPECT_EQ(columns.at("kind").options, (std::vector<std::string>{"a", "1", "b"}));
  EXPECT_TRUE(columns.at("kind").option_titles.empty());
  EXPECT_EQ(columns.at("count").db_type, "int");
  EXPECT_TRUE(columns.at("count").required && columns.at("count").unique);
  // The map is keyed by the property's own "key", while the name remains that of the schema.
  EXPECT_EQ(columns.at("renamed").name, "own");
  EXPECT_FALSE(columns.contains("own"));
  EXPECT_EQ(columns.at("same").name, "second");  // the later of one key
  // Properties of the wrong kind or absent give an empty map, not an error.
  EXPECT_TRUE(ColumnsOfModel(P(R"({"schema":{"properties":[]}})")).empty());
  EXPECT_TRUE(ColumnsOfModel(P(R"({"schema":{}})")).empty());
}

TEST(Columns, OnlyADocumentFilterIsRewritten) {
  util::timex::ScopedLocalZone zone("Asia/Shanghai");
  // A list as filter, no filter and a null query must each come through unchanged and without an
  // exception.
  for (const char* settings : {R"({"query":{"filter":["今天"]}})", R"({"query":{}})", R"({"query":null})"}) {
    json::object s = P(settings).as_object();
    const json::object before = s;
    FormatTableDataFilter(ctx::Background(), s, {}, "F1", util::timex::SystemNow);
    EXPECT_EQ(s, before);
  }
  // A full date does not depend on the current moment, so the real clock can be used here.
  json::object s = P(R"({"query":{"filter":{"createTime":"2024-05-01"}}})").as_object();
  FormatTableDataFilter(ctx::Background(), s, {}, "F1", util::timex::SystemNow);
  EXPECT_EQ(s, P(R"({"query":{"filter":{"createTime":"2024-05-01 00:00:00"}}})"));
}

}  // namespace
}  // namespace flow::logic

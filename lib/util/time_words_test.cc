/*
 * Checks the conversion of time words and the rewriting of filters against a fixed clock and a
 * fixed local zone. Tables of words go through Convert(), which folds ranges, single values and
 * failures into one string to compare. The filter tests compare whole documents as JSON, so values
 * that must stay are checked along with those that change. The last two tests run the rewrite
 * repeatedly and expect the later runs to leave finished values alone.
 */
#include "lib/util/time_words.h"

#include <gtest/gtest.h>

#include <random>

#include "lib/testing/captured_log.h"
#include "lib/util/scoped_local_zone.h"
#include "lib/util/time_text.h"

namespace util::timeword {
namespace {

using timex::Layout;
using timex::Time;
using timex::Zone;

class TimeWordsTest : public ::testing::Test {
 protected:
  // Reads text in Zone::Local(), so it gives the intended instant only while zone_ below is in
  // place.
  static Time At(const char* text) { return timex::Parse(Layout(timex::kDateTimeLayout), text, Zone::Local()); }
  static timex::Clock ClockAt(const char* text) {
    // Parsed once and captured by value, so the clock gives the same instant at each call.
    Time t = At(text);
    return [t] { return t.instant(); };
  }
  // The conversion as JSON: a range document, the single value, or "!" and the failure.
  static std::string Convert(const char* now, const char* word) {
    try {
      DynamicTime r = GenerateDynamicFormatTime(At(now), word);
      // An empty map means a single value, which may be null; a range with null bounds still
      // prints as a range.
      return r.time_map.empty() ? json::Marshal(r.query_time) : json::Marshal(r.time_map);
    } catch (const std::exception& e) {
      return std::string("!") + e.what();
    }
  }
  // Records at warn level that name text.
  int WarnsNaming(std::string_view text) { return log_.Count("WARN", text); }

  // At() and the conversions both depend on the local zone. Fixing it here keeps the expected
  // wall-clock texts independent of the machine.
  timex::ScopedLocalZone zone_{"Asia/Shanghai"};
  testing_support::CapturedLog log_;
};

// The comparison is by text, so the order of the keys and the lack of blanks must match what
// json::Marshal writes.
std::string RangeOf(const char* from, const char* to) {
  return std::string(R"({"$gte":")") + from + R"(","$lt":")" + to + R"("})";
}
std::string Text(const char* t) { return std::string("\"") + t + "\""; }
constexpr const char* kNullRange = R"({"$gte":null,"$lt":null})";

// The cases sit on edges. For 上周 on Sunday 7 May 2023 the day is 7 - 6 - 7 = -6 of May, which
// carries back to 24 April; other cases cross a leap day and the turn of the year.
TEST_F(TimeWordsTest, FixedWords) {
  struct Case {
    const char* now;
    const char* word;
    std::string want;
  } cases[] = {
      {"2023-05-07 10:00:00", "本周", RangeOf("2023-05-01 00:00:00", "2023-05-08 00:00:00")},  // Sunday
      {"2023-05-07 10:00:00", "上周", RangeOf("2023-04-24 00:00:00", "2023-05-01 00:00:00")},
      {"2023-05-01 00:00:00", "本周", RangeOf("2023-05-01 00:00:00", "2023-05-08 00:00:00")},  // Monday
      {"2024-02-29 23:59:59", "今天", RangeOf("2024-02-29 00:00:00", "2024-03-01 00:00:00")},
      {"2024-03-01 00:30:00", "昨天", RangeOf("2024-02-29 00:00:00", "2024-03-01 00:00:00")},
      {"2023-12-31 12:00:00", "明天", RangeOf("2024-01-01 00:00:00", "2024-01-02 00:00:00")},
      {"2023-12-31 23:59:59", "今年", RangeOf("2023-01-01 00:00:00", "2024-01-01 00:00:00")},
      {"2023-01-01 00:00:00", "今年", RangeOf("2023-01-01 00:00:00", "2024-01-01 00:00:00")},
      {"2023-06-15 12:00:00", "去年", RangeOf("2022-01-01 00:00:00", "2023-01-01 00:00:00")},
      {"2023-06-15 12:00:00", "明年", RangeOf("2024-01-01 00:00:00", "2025-01-01 00:00:00")},
  };
  for (const auto& c : cases) EXPECT_EQ(Convert(c.now, c.word), c.want) << c.word << " at " << c.now;
}

// Covers aligned and exact ranges side by side. Exact steps show how missing days run over: one
// month back from 31 March gives 3 March in 2023 but 2 March in 2024, and a year on from 29
// February 2024 gives 1 March 2025. "nowinstant w" on Wednesday 17 May goes back two days to
// Monday the 15th.
TEST_F(TimeWordsTest, RelativeForms) {
  const char* may = "2023-05-17 10:20:30";
  struct Case {
    const char* now;
    const char* word;
    std::string want;
  } cases[] = {
      {may, "当前季度", RangeOf("2023-04-01 00:00:00", "2023-07-01 00:00:00")},
      {may, "前1季度", RangeOf("2023-01-01 00:00:00", "2023-04-01 00:00:00")},
      {may, "后1季度", RangeOf("2023-04-01 00:00:00", "2023-07-01 00:00:00")},  // counts the current one
      {may, "后2分", RangeOf("2023-05-17 10:20:00", "2023-05-17 10:22:00")},
      {may, "后2分当前", RangeOf("2023-05-17 10:20:30", "2023-05-17 10:22:30")},
      {may, "前1天", RangeOf("2023-05-16 00:00:00", "2023-05-17 00:00:00")},
      {may, "前2月", RangeOf("2023-03-01 00:00:00", "2023-05-01 00:00:00")},
      {may, "前3秒", RangeOf("2023-05-17 10:20:27", "2023-05-17 10:20:30")},  // seconds are exact
      {may, "当前秒", RangeOf("2023-05-17 10:20:30", "2023-05-17 10:20:31")},
      {may, "前1周", RangeOf("2023-05-08 00:00:00", "2023-05-15 00:00:00")},
      {may, "前1年当前", RangeOf("2022-05-17 10:20:30", "2023-05-17 10:20:30")},
      {"2023-03-31 09:00:00", "前1月当前", RangeOf("2023-03-03 09:00:00", "2023-03-31 09:00:00")},
      {"2024-03-31 09:00:00", "前1月当前", RangeOf("2024-03-02 09:00:00", "2024-03-31 09:00:00")},  // leap year
      {"2024-02-29 09:00:00", "后1年当前", RangeOf("2024-02-29 09:00:00", "2025-03-01 09:00:00")},
      {may, "前-1天", RangeOf("2023-05-18 00:00:00", "2023-05-17 00:00:00")},  // the sign is kept
      {may, "now - 1d", RangeOf("2023-05-16 10:20:30", "2023-05-17 10:20:30")},
      {may, "nowzero - 1d", RangeOf("2023-05-16 00:00:00", "2023-05-17 00:00:00")},
      {may, "nowzero + 1d", RangeOf("2023-05-17 00:00:00", "2023-05-18 00:00:00")},
      {may, "now + 2h", RangeOf("2023-05-17 10:20:30", "2023-05-17 12:20:30")},
      {may, "now M", RangeOf("2023-05-01 00:00:00", "2023-06-01 00:00:00")},
      {may, "now Q", RangeOf("2023-04-01 00:00:00", "2023-07-01 00:00:00")},
      {may, "nowzero - 10m", RangeOf("2023-05-17 10:10:00", "2023-05-17 10:20:00")},
      {may, "nowinstant w", Text("2023-05-15 00:00:00")},
      {may, "nowinstant Q", Text("2023-04-01 00:00:00")},
      {may, "nowinstant - 1M", Text("2023-04-01 00:00:00")},
      {may, "nowinstant + 2h", Text("2023-05-17 12:00:00")},
      {may, "nowinstant s", Text("2023-05-17 10:20:30")},
      {may, "nowinstant - 5s", Text("2023-05-17 10:20:25")},
      {"2023-01-15 00:00:00", "nowinstant - 1Y", Text("2022-01-01 00:00:00")},
  };
  for (const auto& c : cases) EXPECT_EQ(Convert(c.now, c.word), c.want) << c.word << " at " << c.now;
}

// Separates the outcomes of a text that is no proper word: null bounds for an unknown unit, a
// single null for a wrong shape, and an exception for a bad count or an unreadable time.
// 9223372036854775807 fits 64 bits and is stopped by the limit in CountOf(), while the
// twenty-digit number already fails to parse; both give the same kind of message. 99999999999
// passes that limit and is refused only by the calendar. The time ending in "Z" keeps its clock
// reading and is not shifted to the local zone.
TEST_F(TimeWordsTest, PlainTimesAndUnrecognisedShapes) {
  const char* may = "2023-05-17 10:20:30";
  struct Case {
    const char* word;
    std::string want;
    bool warned;  // logged at warn level as a word that matches nothing
  } cases[] = {
      {"", "null", false},
      {"2023-05-01", Text("2023-05-01 00:00:00"), false},
      {"2023-05-01 08:09:10", Text("2023-05-01 08:09:10"), false},  // converts to itself
      {"2023-05-01T08:09:10Z", Text("2023-05-01 08:09:10"), false},
      {"now -1d", kNullRange, true},
      {"now x", kNullRange, true},
      {"now + 1x", kNullRange, true},
      {"now * 1d", "null", true},
      {"now - 1 d", "null", true},
      {"nowinstant x", "null", true},
      {"nowinstant ~ 1d", "null", true},
      {"当前", kNullRange, true},
      {"前3光年", kNullRange, true},
      {"nowinstant + 1.5d", "!时间周期转数字失败:parsing \"1.5\": invalid syntax", false},
      {"前x天", "!时间周期转数字失败:parsing \"\": invalid syntax", false},
      {"前99999999999年", "!time out of range", false},  // beyond the calendar
      {"后9223372036854775807周", "!时间周期转数字失败:parsing \"9223372036854775807\": value out of range", false},
      {"now - 99999999999999999999d", "!时间周期转数字失败:parsing \"99999999999999999999\": value out of range", false},
      {"now() - 1d", "!parsing time \"now() - 1d\" as \"2006-01-02\": cannot parse \"now() - 1d\" as \"2006\"", false},
  };
  for (const auto& c : cases) {
    // The log collects over the whole table, so only the difference before and after a conversion
    // belongs to this word.
    int before = WarnsNaming(c.word);
    EXPECT_EQ(Convert(may, c.word), c.want) << c.word;
    // An empty text picks out no particular record, so its count would say nothing.
    if (*c.word) {
      EXPECT_EQ(WarnsNaming(c.word) - before, c.warned ? 1 : 0) << c.word;
    }
  }
}

// Shows how far the walk reaches. Words directly under a time field, under its operators, in "$or"
// elements and in their "$and" lists change; lists as values, a top-level "$and", and an "$and" or
// "$or" nested deeper stay. An empty text under a time field becomes null.
TEST_F(TimeWordsTest, FilterWalk) {
  const char* now = "2023-05-17 10:20:30";
  std::string today = RangeOf("2023-05-17 00:00:00", "2023-05-18 00:00:00");
  struct Case {
    const char* filter;
    ColumnFormats columns;
    std::string want;
  } cases[] = {
      {R"({"createTime": "今天", "name": "今天", "n": 1})", {}, R"({"createTime":)" + today + R"(,"n":1,"name":"今天"})"},
      {R"({"createTime": {"$gte": "今天", "$ne": 3}})", {}, R"({"createTime":{"$gte":)" + today + R"(,"$ne":3}})"},
      {R"({"createTime": "今天"})", {{"createTime", ""}}, R"({"createTime":"今天"})"},  // described without format
      {R"({"born": "今天"})", {{"born", "YYYY-MM-DD"}}, R"({"born":)" + today + "}"},
      {R"({"time": ""})", {}, R"({"time":null})"},
      {R"({"time": ["今天"], "endTime": 5})", {}, R"({"endTime":5,"time":["今天"]})"},  // lists stay
      {R"({"$and": [{"time": "今天"}]})", {}, R"({"$and":[{"time":"今天"}]})"},
      {R"({"$or": [{"time": "今天"}, {"$and": [{"time": "今天"}, {"$and": [{"time": "今天"}]}]}, "x"]})", {},
       R"({"$or":[{"time":)" + today + R"(},{"$and":[{"time":)" + today + R"(},{"$and":[{"time":"今天"}]}]},"x"]})"},
      {R"({"$or": [{"$or": [{"time": "今天"}]}]})", {}, R"({"$or":[{"$or":[{"time":"今天"}]}]})"},
      {R"({"time": "now - 1.5h"})", {}, R"({"time":"now - 1.5h"})"},  // failure keeps the text
  };
  for (const auto& c : cases) {
    // The expected texts have their keys in sorted order, whatever order the input used, because
    // that is how the documents are written out.
    json::object filter = json::Parse(c.filter).as_object();
    FormatDynamicTimeRangeMap(&filter, c.columns, ClockAt(now));
    EXPECT_EQ(json::Marshal(filter), c.want) << c.filter;
  }

  // Failures are logged at error level with their text as it stands, "%" included.
  json::object failing = json::Parse(R"({"time": "2023-%d-01", "endTime": "前x天"})").as_object();
  // The "now - 1.5h" case above has already logged such a failure, so the check further down works
  // on the difference.
  int count_failures = log_.Count("ERROR", "时间周期转数字失败");
  // The two values fail in different places, one in the plain parse and one in the count. Both
  // must be logged, so the first failure may not end the walk.
  FormatDynamicTimeRangeMap(&failing, {}, ClockAt(now));
  EXPECT_EQ(json::Marshal(failing), R"({"endTime":"前x天","time":"2023-%d-01"})");
  EXPECT_EQ(log_.Count("ERROR", "2023-%d-01"), 1);
  EXPECT_EQ(log_.Count("ERROR", "时间周期转数字失败") - count_failures, 1);

  json::object ops = json::Parse(R"({"$gte": "昨天", "$lt": 7})").as_object();
  // Keys play no part in this call: the text under "$gte" becomes a nested range and the number
  // under "$lt" stays.
  FormatDynamicTimeLoopMap(&ops, ClockAt(now));
  EXPECT_EQ(json::Marshal(ops),
            R"({"$gte":)" + RangeOf("2023-05-16 00:00:00", "2023-05-17 00:00:00") + R"(,"$lt":7})");
}

// Relies on finished values converting to themselves. Full time texts parse back to the same text,
// nulls are skipped as they are no texts, and a word that fails, such as a lone "now", fails again
// and stays. "2023-05-01" gains its clock time in the first run and then holds still.
TEST_F(TimeWordsTest, RewritingTwiceChangesNothing) {
  // The data-access client runs the walk with descriptions, then once more without.
  const char* filters[] = {
      R"({"createTime": "今天", "time": {"$gte": "前3天", "$lt": "now"}, "modifyTime": "2023-05-01"})",
      R"({"$or": [{"updateTime": "nowzero - 1d"}, {"$and": [{"endTime": "nowinstant M"}]}], "x": "今天"})",
      R"({"startTime": "", "connectTime": "now x", "handleTime": "本周"})",
  };
  for (const char* text : filters) {
    json::object filter = json::Parse(text).as_object();
    FormatDynamicTimeRangeMap(&filter, {}, ClockAt("2023-05-17 10:20:30"));
    std::string once = json::Marshal(filter);
    FormatDynamicTimeRangeMap(&filter, {}, ClockAt("2023-05-17 10:20:30"));
    EXPECT_EQ(json::Marshal(filter), once) << text;
  }
}

// Repeats the check above on a hundred built filters, with descriptions that differ from the
// standard names, to reach mixes of words, keys and nesting that the fixed tables do not list.
TEST_F(TimeWordsTest, RewritingGeneratedFiltersTwiceChangesNothing) {
  const char* words[] = {"今天", "昨天", "本周", "上周", "今年", "去年", "明年", "当前季度", "前3天", "后2分当前",
                         "前1月当前", "now - 1d", "nowzero + 2M", "now h", "now x", "now -1d", "nowinstant w",
                         "nowinstant - 1Q", "nowinstant x", "前x天", "2023-05-01", "2023-05-01 08:00:00",
                         "2023-05-01T08:00:00Z", "", "now() - 1d", "abc", "当前"};
  const char* keys[] = {"time", "createTime", "modifyTime", "name", "born", "endTime"};
  const char* ops[] = {"$gte", "$lt", "$ne"};
  // The fixed seed gives the same number sequence in each run, so a failing round can be repeated
  // by its number.
  std::mt19937 rng(7);
  auto pick = [&rng](const auto& list) { return list[rng() % std::size(list)]; };
  auto condition = [&](int fields) {
    json::object c;
    // A key picked again overwrites the earlier value, so a condition may end up with fewer fields
    // than asked for.
    for (int i = 0; i < fields; ++i) {
      if (rng() % 2) {
        c[pick(keys)] = pick(words);
      } else {
        // The number under "$eq" must come through the rewrite unchanged.
        c[pick(keys)] = json::object{{pick(ops), pick(words)}, {"$eq", 3}};
      }
    }
    return c;
  };
  // born becomes a time field only through its format, and the empty format takes modifyTime out
  // although its name is a standard one.
  ColumnFormats columns = {{"born", "YYYY-MM-DD"}, {"modifyTime", ""}};
  for (int round = 0; round < 100; ++round) {
    json::object filter = condition(4);
    json::array alternatives;
    alternatives.push_back(condition(2));
    alternatives.push_back(json::object{{"$and", json::array{condition(2), condition(1)}}});
    filter["$or"] = std::move(alternatives);
    // The walk does not enter a top-level "$and", so this part must come out as it went in.
    filter["$and"] = json::array{condition(2)};

    // Alternates between the last second of a Sunday and the first second of a leap day, where
    // week and month bounds are easy to miss by one.
    timex::Clock clock = ClockAt(round % 2 ? "2023-05-07 23:59:59" : "2024-02-29 00:00:00");
    // The data-access client runs the walk with descriptions, then without; the second
    // run converts only what the descriptions kept back (fields with an empty format).
    FormatDynamicTimeRangeMap(&filter, columns, clock);
    const json::object described = filter;
    // With the same descriptions and the same clock, the second run must find nothing left to
    // change.
    FormatDynamicTimeRangeMap(&filter, columns, clock);
    ASSERT_EQ(json::Marshal(filter), json::Marshal(described)) << round;
    // Without descriptions modifyTime counts as a time field again and its words are converted
    // now. born no longer counts, but its words were already rewritten.
    FormatDynamicTimeRangeMap(&filter, {}, clock);
    const std::string undescribed = json::Marshal(filter);
    for (const auto& m : described) {
      // modifyTime may change in the undescribed run, and "$or" may hold modifyTime inside it. The
      // other entries, the top-level "$and" among them, must equal the snapshot.
      if (m.key() != "modifyTime" && m.key() != "$or") {
        EXPECT_EQ(filter.at(m.key()), m.value()) << m.key();
      }
    }
    // Once modifyTime is converted too, a further undescribed run must change nothing.
    FormatDynamicTimeRangeMap(&filter, {}, clock);
    ASSERT_EQ(json::Marshal(filter), undescribed) << round;
  }
}

}  // namespace
}  // namespace util::timeword

/*
 * Checks the numeric helpers of number and tagvalue: reading JSON values as numbers, turning text
 * into numbers, matching number and time-group patterns, rounding, unit conversion and testing a
 * value against a condition document. Each test walks a table of cases and tags the table's
 * assertions with the input, so a failing row can be found. Calls expected to throw in some rows
 * go through Failure, which turns the exception into an optional text, while the result leaves the
 * lambda through a captured variable.
 */
#include "lib/util/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace util {
namespace {

// Runs f; answers the thrown text, or nullopt when nothing was thrown.
template <class F>
std::optional<std::string> Failure(F&& f) {
  // Only exceptions derived from std::exception become a text; any other type leaves the function.
  try {
    f();
  } catch (const std::exception& e) {
    // The text is copied because the exception object, and what() with it, may end with the
    // handler.
    return std::string(e.what());
  }
  return std::nullopt;
}

TEST(NumberReadersTest, KindsAndFailureTexts) {
  // The cast keeps this value in the unsigned kind, which the readers treat differently: GetFloat
  // and GetFloatPart answer 200, while both GetFloatNumber forms refuse it as not a number.
  const json::value u200 = static_cast<uint64_t>(200);
  struct Case {
    const char* name;
    std::function<double()> read;
    double want;
    const char* failure;  // null when the read succeeds
  } cases[] = {
      {"GetFloat text", [] { return number::GetFloat("2.5"); }, 2.5, nullptr},
      {"GetFloat bad text", [] { return number::GetFloat("abc"); }, 0, "转换值 abc 到 float 错误,parsing \"abc\": invalid syntax"},
      {"GetFloat true", [] { return number::GetFloat(true); }, 1, nullptr},
      {"GetFloat unsigned", [&] { return number::GetFloat(u200); }, 200, nullptr},
      {"GetFloat null", [] { return number::GetFloat(nullptr); }, 0, "不能转浮点数,数据类型未知或错误"},
      {"GetFloat list", [] { return number::GetFloat(json::array{1}); }, 0, "不能转浮点数,数据类型未知或错误"},
      {"number GetFloatNumber int", [] { return number::GetFloatNumber(-3); }, -3, nullptr},
      {"number GetFloatNumber null", [] { return number::GetFloatNumber(nullptr); }, 0, "该字段值为空"},
      {"number GetFloatNumber unsigned", [&] { return number::GetFloatNumber(u200); }, 0, "该字段不是数字"},
      {"number GetFloatNumber text", [] { return number::GetFloatNumber("5"); }, 0, "该字段不是数字"},
      {"tagvalue GetFloatNumber int", [] { return tagvalue::GetFloatNumber(5); }, 5, nullptr},
      {"tagvalue GetFloatNumber null", [] { return tagvalue::GetFloatNumber(nullptr); }, 0, "该字段不是数字"},
      {"tagvalue GetFloatNumber unsigned", [&] { return tagvalue::GetFloatNumber(u200); }, 0, "该字段不是数字"},
      {"GetFloatPart unsigned", [&] { return tagvalue::GetFloatPart(u200); }, 200, nullptr},
      {"GetFloatPart text", [] { return tagvalue::GetFloatPart("1"); }, 0, "不能转浮点数,数据类型未知或错误"},
  };
  for (const auto& c : cases) {
    double got = 0;
    auto failure = Failure([&] { got = c.read(); });
    if (c.failure) {
      // Comparing optionals makes a call that threw nothing fail here too. The exact wording
      // counts: for null, number::GetFloatNumber reports an empty value, while the tagvalue form
      // reports a value that is not a number.
      EXPECT_EQ(failure, std::optional<std::string>(c.failure)) << c.name;
    } else {
      EXPECT_FALSE(failure.has_value()) << c.name << ": " << *failure;
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

TEST(NumberReadersTest, MemberReaders) {
  struct Case {
    const char* doc;
    std::optional<int64_t> want_int;
    const char* failure;
  } cases[] = {
      {R"({"n": 7.9})", 7, nullptr},
      {R"({"n": -7.9})", -7, nullptr},  // cut toward zero
      {R"({"n": 12})", 12, nullptr},
      {R"({"n": "7"})", std::nullopt, "该字段不是数字"},
      {R"({"n": true})", std::nullopt, "该字段不是数字"},
      {R"({})", std::nullopt, "该字段值为空"},
      {R"({"n": null})", std::nullopt, "该字段值为空"},
      {R"({"n": 1e300})", std::nullopt, "该字段不是数字"},  // no whole-number reading
  };
  for (const auto& c : cases) {
    json::object m = json::Parse(c.doc).as_object();
    int64_t got = 0;
    auto failure = Failure([&] { got = number::GetIntNumberFromMap(m, "n"); });
    if (c.failure) {
      EXPECT_EQ(failure, std::optional<std::string>(c.failure)) << c.doc;
    } else {
      // An unexpected throw leaves got at 0, and no succeeding row wants 0, so it still shows up
      // here.
      EXPECT_EQ(got, *c.want_int) << c.doc;
    }
  }
  // The floating-point reader keeps the fraction that GetIntNumberFromMap cuts from the same
  // document.
  json::object m = json::Parse(R"({"n": -7.9})").as_object();
  EXPECT_EQ(number::GetFloat64NumberFromMongoDB(m, "n"), -7.9);
}

TEST(NumberTextsTest, FormatStringToNumber) {
  struct Case {
    const char* text;
    const char* want;  // JSON of the result, or null when it fails
  } cases[] = {
      {"12", "12"},       {" 12.0 ", "1.2E1"}, {"007", "7"},     {"-5", "-5"},   {"+5", "5"},
      {"1.5e3", "1.5E3"}, {"1e3", nullptr},    {"", nullptr},    {"1,5", nullptr}, {"1.2.3", nullptr},
      {"99999999999999999999", nullptr},
  };
  for (const auto& c : cases) {
    std::optional<json::value> got;
    auto failure = Failure([&] { got = number::FormatStringToNumber(c.text); });
    // Failing rows fix no wording, only that something is thrown. "1e3" fails although "1.5e3" is
    // read, and 99999999999999999999 is beyond the int64 range, which ends near 9.2e18.
    if (!c.want) {
      EXPECT_TRUE(failure.has_value()) << c.text;
      continue;
    }
    // An assertion that ends the test, because the next line dereferences got.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << failure.value_or("");
    EXPECT_EQ(*got, json::Parse(c.want)) << c.text;  // int64 and double stay apart
  }
}

TEST(NumberTextsTest, Patterns) {
  struct Case {
    const char* text;
    bool is_number;
    const char* number_exp;
  } cases[] = {
      {"12", true, "12"},     {"-3.5", true, "-3.5"}, {"+1", false, "1"},     {"1.", false, "1"},
      {".5", false, "5"},     {"1e5", false, "1"},    {" 1", false, "1"},     {"", false, ""},
      {"前3天", false, "3"},  {"now - 1.5h", false, "1.5"}, {"a-2b", false, "-2"}, {"1.2.3", false, "1.2"},
      {"abc", false, ""},     {"-", false, ""},
  };
  for (const auto& c : cases) {
    // The whole text has to match: an optional minus, digits, and digits again after a point. So
    // "+1", "1.", ".5" and " 1" are all refused.
    EXPECT_EQ(number::IsNumber(c.text), c.is_number) << c.text;
    // The first match anywhere in the text is taken: "1.2.3" gives "1.2", and "a-2b" gives "-2"
    // because a minus directly before the digits belongs to the match. A text without digits gives
    // an empty result.
    EXPECT_EQ(number::GetNumberExp(c.text), c.number_exp) << c.text;
  }
  for (const char* yes : {"time(5m)", "time(1mo)", "time(10n)", "time(30s)"}) EXPECT_TRUE(tagvalue::IsTimeGroup(yes)) << yes;
  // The match covers the whole text and minds letter case, so a trailing space or "TIME" is enough
  // to fail, as are missing digits or an unknown unit.
  for (const char* no : {"time(m)", "time(1q)", "TIME(1h)", "time(1h) ", "time(1mm)", "time()"}) {
    EXPECT_FALSE(tagvalue::IsTimeGroup(no)) << no;
  }
}

TEST(NumberRoundingTest, DisplayRounding) {
  struct Case {
    double in;
    double two, round2;
  } cases[] = {
      {0.125, 0.12, 0.13},  // printing ties to even; RoundFloat ties away from zero
      {0.375, 0.38, 0.38},
      {1.005, 1.0, 1.0},    // held as slightly less than 1.005
      {-0.125, -0.12, -0.13},
      {2.675, 2.67, 2.68},
  };
  for (const auto& c : cases) {
    // Printing works on the exact stored value: 2.675 is held slightly below itself and prints as
    // 2.67.
    EXPECT_EQ(tagvalue::FormatFloatTwoDigit(c.in), c.two) << c.in;
    // 2.675 * 100 comes out as exactly 267.5 in double arithmetic, which rounds away from zero to
    // 2.68, whereas 1.005 * 100 stays below 100.5 and gives 1.0.
    EXPECT_EQ(tagvalue::RoundFloat(c.in, 2), c.round2) << c.in;
  }
  EXPECT_EQ(tagvalue::FormatFloatThreeDigit(1.0005), 1.0);
  EXPECT_EQ(tagvalue::FormatFloatFourDigit(3.14159), 3.1416);
  EXPECT_EQ(tagvalue::RoundFloat(2.5, 0), 3);
  // Half rounds away from zero on the negative side too, so -0.5 becomes -1 and not 0.
  EXPECT_EQ(tagvalue::RoundFloat(-0.5, 0), -1);
}

TEST(NumberRoundingTest, RuntimeUnits) {
  struct Case {
    const char* unit;
    double fixed;
    const char* policy;
    double seconds, want;
  } cases[] = {
      {"h", 1, "round", 5400, 1.5}, {"h", 1, "ceil", 5400, 2},  {"h", 1, "floor", 5400, 1},
      {"h", 1, "", 5400, 1.5},      {"mm", 1, "round", 5400, 5400}, {"x", 1, "ceil", 5400, 5400},
      {"h", 2, "", 7199, 2},        {"m", 2, "", 100, 1.66},    {"s", 0, "", 12.7, 12},
      {"d", 2.9, "round", 129600, 1.5},  // decimals cut to 2
      {"s", -3, "", 12.7, 12},            // no decimals below zero
      {"s", 1e30, "", 1e300, 1e300},      // long texts are not cut short
  };
  for (const auto& c : cases) {
    tagvalue::ShowSetting show{c.unit, c.fixed, c.policy};
    // "ceil" and "floor" go to whole units: 5400 s is 1.5 h and gives 2 and 1 even with one
    // decimal asked for. Units such as "mm" and "x" leave the seconds unchanged. The empty policy
    // is neither plain rounding nor plain cutting: 100 / 60 = 1.6667 gives 1.66, yet 7199 / 3600 =
    // 1.9997 gives 2.
    EXPECT_EQ(tagvalue::FormatRuntimeUnit(c.seconds, show), c.want) << c.unit << " " << c.policy << " " << c.seconds;
  }
}

TEST(NumberConditionTest, LogicRelation) {
  struct Case {
    const char* logic;
    double data;
    std::optional<bool> want;  // nullopt: fails
  } cases[] = {
      {R"({"$gte": 10, "$lt": 20})", 10, true},  {R"({"$gte": 10, "$lt": 20})", 20, false},
      {R"({"$gte": 10, "$lt": 20})", 15, true},  {R"({"$eq": 3})", 3.0, true},
      {R"({"$neq": 3})", 3, false},              {R"({"$lte": 2.5})", 2.5, true},
      {R"({"$gt": "5"})", 9, std::nullopt},      {R"({"$gt": null})", 9, std::nullopt},
      {R"({"foo": 1})", 0, true},                {R"({})", 0, true},
  };
  for (const auto& c : cases) {
    json::object logic = json::Parse(c.logic).as_object();
    // Stays empty when the call throws, which keeps a failure apart from an answer of false.
    std::optional<bool> got;
    auto failure = Failure([&] { got = tagvalue::AnalyzeRealValueByLogicRelation(logic, c.data); });
    // All conditions of a document must hold: with "$gte" 10 and "$lt" 20, 10 passes and 20 does
    // not. An unknown key such as "foo" restricts nothing, and neither does an empty document.
    EXPECT_EQ(got, c.want) << c.logic << " " << c.data << " " << failure.value_or("");
  }
  json::object eq = json::Parse(R"({"$eq": 1})").as_object();
  EXPECT_FALSE(tagvalue::AnalyzeRealValueByLogicRelation(eq, std::nan("")));  // NaN never equals
}

}  // namespace
}  // namespace util

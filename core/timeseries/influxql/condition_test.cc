// The condition reader against the corpus in both zones, the tree it reads (a written
// condition reads back to the same tree), the name check, and the pattern and instant
// writers where a wrong byte would let text out of its literal.
#include <gtest/gtest.h>

#include "core/timeseries/influxql/condition.h"
#include "core/timeseries/influxql/condition_corpus.h"
#include "lib/util/scoped_local_zone.h"

namespace timeseries::influxql {
namespace {

class ConditionZones : public ::testing::TestWithParam<const char*> {
 protected:
  bool shanghai() const { return std::string(GetParam()) == "Asia/Shanghai"; }
  util::timex::ScopedLocalZone zone_{GetParam()};
};

TEST_P(ConditionZones, TheCorpusIsWrittenOrRefusedAsListed) {
  for (const auto& e : testing::kConditionCorpus) {
    SCOPED_TRACE(std::string(e.cls) + ": " + e.text);
    if (e.written == nullptr) {
      try {
        ReadCondition(e.text);
        ADD_FAILURE() << "taken";
      } catch (const BoundError&) {
        EXPECT_TRUE(e.bound) << "refused as a bound";
      } catch (const ConditionError&) {
        EXPECT_FALSE(e.bound) << "refused, but not as a bound";
      }
      continue;
    }
    const std::string want = shanghai() && e.written_shanghai ? e.written_shanghai : e.written;
    std::string written;
    try {
      written = ReadCondition(e.text);
    } catch (const ConditionError& refused) {
      ADD_FAILURE() << "refused: " << refused.what();
      continue;
    }
    EXPECT_EQ(written, want);
    // What the service writes, read again, is the same tree.
    EXPECT_EQ(ParseCondition(written), ParseCondition(e.text));
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, ConditionZones, ::testing::Values("UTC", "Asia/Shanghai"));

TEST(ConditionTest, NamesOutsideTheModelAreRefused) {
  const KnownName known = [](std::string_view n) { return n == "id" || n == "p1"; };
  EXPECT_NO_THROW(ParseCondition("p1 > 1 and id = 'r' and time > now()", known));
  for (const char* text : {"p2 > 1", "p1 > 1 or \"P1\" = 1", "(id = 'r') and x = 1"}) {
    EXPECT_THROW(ParseCondition(text, known), ConditionError) << text;
  }
}

TEST(ConditionTest, ATreeTheServiceBuildsIsWrittenSafely) {
  // A value ending in a backslash or holding "/" stays inside its pattern and its text.
  const Condition c = AllOf({Compare("id", Op::kEq, Text("r\\")),
                             Compare("department", Op::kMatch, Pattern(RegexLiteral("a/b\\"))),
                             Grouped(AnyOf({Compare("id", Op::kMatch, Pattern("^" + RegexLiteral("x\\") + "$")),
                                            Compare("time", Op::kLt, Instant(1'500'000'000))}))});
  const std::string written = Write(c, InfluxQL());
  EXPECT_EQ(written, R"("id" = 'r\\' and "department" =~ /a\/b\x5c/ and ("id" =~ /^x\\$/ or time < '1970-01-01T00:00:01.5Z'))");
  EXPECT_EQ(Write(ParseCondition(written), InfluxQL()), written);
  Dialect no_regex = InfluxQL();
  no_regex.regex = false;
  EXPECT_THROW(Write(c, no_regex), ConditionError);
}

TEST(ConditionTest, Writers) {
  EXPECT_EQ(QuoteIdentifier("a\"b\\c\nd"), R"("a\"b\\c\nd")");
  EXPECT_EQ(QuoteText("it's\\"), R"('it\'s\\')");
  EXPECT_EQ(RegexLiteral("a.b/c|d$"), R"(a\.b/c\|d\$)");
  const std::pair<const char*, const char*> patterns[] = {
      {"a/b", R"(a\/b)"}, {R"(a\\)", R"(a\x5c)"}, {R"(a\\\\)", R"(a\\\x5c)"}, {R"(a\/)", R"(a\\/)"}, {"", ""}};
  for (const auto& [pattern, body] : patterns) EXPECT_EQ(PatternBody(pattern), body) << pattern;
  const std::pair<int64_t, const char*> instants[] = {{0, "1970-01-01T00:00:00Z"},
                                                      {-1, "1969-12-31T23:59:59.999999999Z"},
                                                      {1706716800'120000000, "2024-01-31T16:00:00.12Z"},
                                                      {951782400'000000000, "2000-02-29T00:00:00Z"}};
  for (const auto& [ns, text] : instants) {
    EXPECT_EQ(InstantText(ns), text);
    EXPECT_EQ(ReadTimeText(text), ns) << text;
  }
}

}  // namespace
}  // namespace timeseries::influxql

// The condition reader: what it takes is written back quoted, everything else is refused.
#include <gtest/gtest.h>

#include "core/timeseries/influxql/condition.h"

namespace timeseries::influxql {
namespace {

TEST(ConditionTest, TakenConditionsAreWrittenBackQuoted) {
  const std::pair<const char*, const char*> cases[] = {
      {"time >= '2023-01-01 00:00:00'", "time >= '2023-01-01 00:00:00'"},
      {"time > now() - 1h", "time > now() - 1h"},
      {"time<now()", "time < now()"},
      {"a > 1.5 and b <= -2", "\"a\" > 1.5 and \"b\" <= -2"},
      {"(a = 'x' or \"b c\" != 'y') and time < 5m", "(\"a\" = 'x' or \"b c\" != 'y') and time < 5m"},
      {"id =~ /^r[0-9]+$/", "\"id\" =~ /^r[0-9]+$/"},
      {"name = 'it\\'s'", "\"name\" = 'it\\'s'"},
      {"department !~ /a\\/b/", "\"department\" !~ /a\\/b/"},
      {"time >= 1h30m", "time >= 1h30m"},
      {"TIME >= 0 OR x = 1", "time >= 0 or \"x\" = 1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ReadCondition(in), out) << in;
}

TEST(ConditionTest, AnythingElseIsRefused) {
  const char* refused[] = {
      "",                                    // nothing
      "time > 0; DROP MEASUREMENT x",        // a second statement
      "time > 0 ; select * from y",          //
      "a = 'x'' or 1=1",                     // an unbalanced quote
      "(a = 1",                              // unbalanced parentheses
      "a = 1)",                              //
      "a = b",                               // a name is no literal
      "select = 1",                          // a statement word as a name
      "a = (select x from y)",               // a subquery
      "a =~ 'x'",                            // a text where a regular expression belongs
      "a = /x/",                             // and the other way round
      "a = 1 and",                           // a dangling connective
      "a = 1 b = 2",                         // two comparisons without one
      "a > 1.5h",                            // no such duration
      "a = now()+",                          //
      "a = 1 -- comment",                    //
      "id =~ /x\n/",                         // a newline in a regular expression
      "a = 1 into b",                        //
  };
  for (const char* text : refused) EXPECT_THROW(ReadCondition(text), ConditionError) << text;
}

TEST(ConditionTest, QuotingHelpers) {
  EXPECT_EQ(QuoteIdentifier("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(QuoteText("it's\\"), "'it\\'s\\\\'");
  EXPECT_EQ(RegexLiteral("a.b/c|d$"), "a\\.b\\/c\\|d\\$");
}

}  // namespace
}  // namespace timeseries::influxql

#include "lib/util/condition_times.h"

#include <gtest/gtest.h>

#include "lib/util/scoped_local_zone.h"

namespace util::query {
namespace {

TEST(ConditionTimesTest, TextOperandsReadAsLocalTimes) {
  timex::ScopedLocalZone zone("Asia/Shanghai");
  struct Case {
    const char* condition;
    const char* want;
  } cases[] = {
      {R"({"$gte": "2023-05-01T08:00:00Z", "$lt": "2023-05"})",
       R"({"$gte": "2023-05-01 08:00:00", "$lt": "2023-05-01 00:00:00"})"},
      {R"({"$gt": "2023-05-01T08:00:00.123+01:00"})", R"({"$gt": "2023-05-01 08:00:00"})"},
      // Texts that do not read as times, and operands that are not texts, stay.
      {R"({"$gte": "yesterday", "$lt": "2023-05-01 08:00"})", R"({"$gte": "yesterday", "$lt": "2023-05-01 08:00"})"},
      {R"({"$in": ["2023-05-01"], "$ne": null, "$gt": 5})", R"({"$in": ["2023-05-01"], "$ne": null, "$gt": 5})"},
      // Only a condition document is read: a bare text is an equality the store compares.
      {R"("2023-05-01T08:00:00Z")", R"("2023-05-01T08:00:00Z")"},
      {R"(null)", R"(null)"},
  };
  for (const auto& c : cases) {
    json::value condition = json::Parse(c.condition);
    ReadConditionTimes(&condition);
    EXPECT_EQ(condition, json::Parse(c.want)) << c.condition;
  }
  ReadConditionTimes(nullptr);  // an absent condition
}

}  // namespace
}  // namespace util::query

#include "lib/db/query_option.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "lib/errors/response_error.h"
#include "lib/json/json.h"

namespace db {
namespace {

TEST(QueryOption, WindowTakesWholeNumbersInTheIntegerRange) {
  struct Case {
    const char* option;
    std::optional<int64_t> limit;  // nullopt: refused with a 400 answer
  } cases[] = {
      {R"({"limit":10})", 10},
      {R"({"limit":10.0})", 10},
      {R"({"limit":-0})", 0},
      {R"({"limit":-9223372036854775808})", INT64_MIN},
      {R"({"limit":-9.223372036854775808e18})", INT64_MIN},
      {R"({"limit":1.5})", std::nullopt},
      {R"({"limit":"10"})", std::nullopt},
      {R"({"limit":9223372036854775808})", std::nullopt},
      {R"({"limit":9.223372036854775808e18})", std::nullopt},
      {R"({"limit":1e122})", std::nullopt},
      {R"({"limit":-1e19})", std::nullopt},
  };
  for (const auto& c : cases) {
    const json::value v = json::Parse(c.option);
    if (!c.limit) {
      EXPECT_THROW(QueryOption::FromJson(v), errors::ResponseError) << c.option;
      continue;
    }
    EXPECT_EQ(QueryOption::FromJson(v).limit, c.limit) << c.option;
  }
}

}  // namespace
}  // namespace db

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

// Names that outside callers may not use: secret columns wherever a name goes, and control
// characters (a NUL would cut the statement text). Lookalikes of a secret name pass.
TEST(QueryOption, OutsideNamesRefuseSecretsAndControlCharacters) {
  struct Case {
    const char* option;
    bool refused;
  } cases[] = {
      {R"({"filter":{"password":{"$regex":"^a"}}})", true},
      {R"({"filter":{"PassWord":"x"}})", true},
      {R"({"filter":{"$or":[{"name":"a"},{"oldPwdList":{"$exists":true}}]}})", true},
      {R"({"filter":{"settings.mail.password":"x"}})", true},
      {R"({"filter":{"\"password\"":"x"}})", true},
      {R"({"filter":{"sk":"x"}})", true},
      {R"({"filter":{"clientsecret":"x"}})", true},
      {R"({"sort":{"password":1}})", true},
      {R"({"sorts":[{"name":1},{"password":-1}]})", true},
      {R"({"project":{"password":1}})", true},
      {R"({"distinct":{"oldPwdList":1}})", true},
      {R"({"groupBy":{"p":"$password"}})", true},
      {R"({"groupFields":{"m":{"$max":"password"}}})", true},
      {R"({"filter":{"na\u0000me":"x"}})", true},
      {R"({"filter":{"$and":[{"a\nb":1}]}})", true},
      {R"({"sort":{"name\u007f":1}})", true},
      {R"({"filter":{"apiToken":"x"}})", true},
      {R"({"project":{"sms.accessKeySecret":1}})", true},
      {R"({"filter":{"name":"password","passwordHint":"x","skip":1}})", false},
      {R"({"filter":{"key":"x","accessKeyId":"y","publicKey":"z"}})", false},
      {R"({"filter":{"name":{"$regex":"^a"}},"sort":{"createTime":-1},"groupBy":{"d":"$name"}})", false},
  };
  for (const auto& c : cases) {
    const json::value v = json::Parse(c.option);
    if (!c.refused) {
      EXPECT_NO_THROW(QueryOption::FromJson(v)) << c.option;
      continue;
    }
    try {
      QueryOption::FromJson(v);
      ADD_FAILURE() << "accepted " << c.option;
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.status_code(), 400) << c.option;
    }
  }
}

}  // namespace
}  // namespace db

// What a caller sees of a history query's refusal in release mode: his own input's refusal
// named under the outer code, the store's failure hidden under it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/timeseries/refusal.h"
#include "lib/errors/public_text.h"
#include "lib/errors/response_error.h"
#include "lib/json/json.h"

namespace timeseries::logic {
namespace {

TEST(RefusalTest, ACallersRefusalIsNamedAndTheStoresIsHiddenInRelease) {
  const errors::ResponseError bound = errors::New400ErrResponse(
      120170012, json::object{{"key", "where"}, {"item", 1}, {"index", 2}}, "第 1 个查询项的 where 第 2 个元素中的时间条件无法识别");
  const errors::ResponseError field =
      errors::New400ErrResponse(120170007, json::object{{"index", 1}}, "fields字段中第 1 个的值为空或者类型错误");
  for (const auto& refused : {bound, field}) {
    ASSERT_TRUE(IsCallerRefusal(refused));
    const errors::ResponseError named = NamedRefusal(refused, 120170003);
    EXPECT_EQ(named.code(), 120170003);
    EXPECT_EQ(named.data().at("code"), refused.code());
    for (bool debug : {false, true}) {
      const errors::PublicText shown = errors::PublicTexts(named, 400, debug);
      EXPECT_EQ(shown.message, refused.message() + " (" + std::to_string(refused.code()) + ")");
      EXPECT_FALSE(shown.cause_hidden);
    }
  }
  EXPECT_EQ(NamedRefusal(bound, 120170003).data().at("index"), 2);

  // The store's failure: 120170011 around the store's own text.
  const errors::ResponseError store = errors::Wrap400Err(
      std::make_exception_ptr(std::runtime_error("error parsing query: found SECRET")), 120170011);
  EXPECT_FALSE(IsCallerRefusal(store));
  const errors::ResponseError outer = errors::Wrap400Err(std::make_exception_ptr(store), 120170003);
  const errors::PublicText release = errors::PublicTexts(outer, 400, false);
  EXPECT_TRUE(release.cause_hidden);
  EXPECT_EQ(release.message.find("SECRET"), std::string::npos);
  EXPECT_EQ(release.detail.find("SECRET"), std::string::npos);
  EXPECT_NE(errors::PublicTexts(outer, 400, true).message.find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace timeseries::logic

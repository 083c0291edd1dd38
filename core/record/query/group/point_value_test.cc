// The quick read of a point text answers as the full parse does, for every text it takes on.
#include "core/record/query/group/point_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "lib/json/json.h"

namespace record::query::logic {
namespace {

// What the full parse makes of a text: kUnsure for a text it refuses.
QuickPointValue FullRead(const std::string& text) {
  json::value doc;
  try {
    doc = json::Parse(text);
  } catch (const std::exception&) {
    return {QuickPointValue::Kind::kUnsure, 0};
  }
  const json::value* v = doc.is_object() ? doc.get_object().if_contains("value") : nullptr;
  if (v == nullptr || !v->is_number()) return {QuickPointValue::Kind::kNoNumber, 0};
  return {QuickPointValue::Kind::kNumber, v->to_number<double>()};
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PointValueQuickRead, AnswersAsTheFullParse) {
  struct Case {
    std::string text;
    bool taken;  // the quick read answers it itself
  };
  const Case cases[] = {
      {R"({"value":12,"time":1710000000000})", true},
      {R"({"time":1710000000000,"value":12.5})", true},
      {R"( { "value" : -3.25e2 , "time" : 1 } )", true},
      {"{\"value\":\t0.1,\r\n\"q\":\"good\"}", true},
      {R"({"value":-0})", true},
      {R"({"value":-0.0})", true},
      {R"({"value":0.30000000000000004})", true},
      {R"({"value":9007199254740993})", true},
      {R"({"value":18446744073709551615})", true},
      {R"({"value":123456789012345678901234567890})", true},
      {R"({"value":1E+2,"ok":true,"bad":false,"none":null})", true},
      {R"({"value":"12"})", true},
      {R"({"value":null})", true},
      {R"({"time":1})", true},
      {R"({})", true},
      {R"({"Value":1})", true},
      // Left to the full parse: nested members, escapes, bytes beyond ASCII, two "value"s,
      // numbers beyond the double range, texts that are no object.
      {R"({"value":1,"meta":{"a":1}})", false},
      {R"({"value":[1]})", false},
      {R"({"v\u0061lue":2})", false},
      {R"({"value":3,"unit":"\u2103"})", false},
      {"{\"value\":4,\"unit\":\"\xe2\x84\x83\"}", false},
      {R"({"value":1,"value":2})", false},
      {R"({"value":1e400})", false},
      {R"({"value":1e-400})", false},
      {"12", false},
      {R"("text")", false},
      {"[1,2]", false},
      // Malformed texts: the full parse refuses them, the quick read does not take them.
      {R"({"value":01})", false},
      {R"({"value":1.})", false},
      {R"({"value":.5})", false},
      {R"({"value":+1})", false},
      {R"({"value":1e})", false},
      {R"({"value":1,})", false},
      {R"({"value":1} x)", false},
      {R"({"value":1)", false},
      {R"({"value" 1})", false},
      {R"({value:1})", false},
      {R"({"value":tru})", false},
      {R"({"value":NaN})", false},
      {"{\"value\":1,\"s\":\"a\nb\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QuickPointValue quick = ReadPointValueQuickly(c.text);
    EXPECT_EQ(quick.kind != QuickPointValue::Kind::kUnsure, c.taken);
    if (quick.kind == QuickPointValue::Kind::kUnsure) continue;
    const QuickPointValue full = FullRead(c.text);
    ASSERT_EQ(quick.kind, full.kind);
    if (full.kind == QuickPointValue::Kind::kNumber) {
      EXPECT_TRUE(SameBits(quick.number, full.number)) << quick.number << " " << full.number;
    }
  }
}

}  // namespace
}  // namespace record::query::logic

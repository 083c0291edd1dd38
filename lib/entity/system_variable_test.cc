/*
 * Checks how a system variable's value crosses between document and row under its declared type.
 * The case table pushes a document through ToEntity, compares the stored text, then reads the same
 * row back with FromEntity, so one entry covers both directions. The other tests start from a row
 * whose text does not fit its type, from a bare document that is normalised in place, and from the
 * column and index description.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;
using kind_test::ErrorOf;

class SystemVariableTest : public kind_test::KindTest {};

TEST_F(SystemVariableTest, ValuesByType) {
  struct Case {
    const char* doc;
    const char* stored;  // or the error text when `fails`
    bool fails;
    const char* read;  // JSON of the value read back; "" when absent
  };
  // An int64 1000000 keeps all its digits, while the double 1000000.0 has decimal exponent 6,
  // above the plain limit of 5, and is stored as 1e+06. Both read back as 1E6, because the number
  // text is parsed into a double and Boost.JSON serialises doubles with an exponent.
  const Case cases[] = {
      {R"({"type":"number","value":1000000})", "1000000", false, "1E6"},
      {R"({"type":"number","value":1000000.0})", "1e+06", false, "1E6"},
      {R"({"type":"number","value":100000.0})", "100000", false, "1E5"},
      {R"({"type":"number","value":0.0001})", "0.0001", false, "1E-4"},
      {R"({"type":"number","value":0.00001})", "1e-05", false, "1E-5"},
      {R"({"type":"number","value":1234567.0})", "1.234567e+06", false, "1.234567E6"},
      {R"({"type":"number","value":2.5})", "2.5", false, "2.5E0"},
      {R"({"type":"number","value":"12"})", "传入值不是数字", true, ""},
      {R"({"type":"number","value":true})", "传入值不是数字", true, ""},
      {R"({"type":"boolean","value":1})", "true", false, "true"},
      {R"({"type":"boolean","value":0})", "false", false, "false"},
      {R"({"type":"boolean","value":1.0})", "传入值不是布尔类型", true, ""},
      {R"({"type":"boolean","value":"true"})", "传入值不是布尔类型", true, ""},
      {R"({"type":"date","value":"not a date"})", "not a date", false, R"("not a date")"},
      {R"({"type":"date","value":5})", "传入值不是时间字符串", true, ""},
      {R"({"type":"string","value":"x"})", "x", false, R"("x")"},
      {R"({"type":"string","value":[1]})", "传入值不是字符串", true, ""},
      {R"({"type":"array","value":{"a":1}})", "传入值不是数组", true, ""},
      {R"({"type":"array","value":[1,"a"]})", R"([1,"a"])", false, R"([1,"a"])"},
      {R"({"type":"object","value":[1]})", "传入值不是对象", true, ""},
      {R"({"type":"object","value":{"b":1,"a":2}})", R"({"a":2,"b":1})", false, R"({"a":2,"b":1})"},
      {R"({"type":"color","value":"red"})", "", false, ""},
      {R"({"type":"string"})", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    if (c.fails) {
      // The whole message is compared, so a label put in front of the converter's text would fail
      // the case.
      EXPECT_EQ(ErrorOf([&] { SystemVariableSchema().ToEntity(Doc(c.doc)); }), c.stored);
      continue;
    }
    Row row = SystemVariableSchema().ToEntity(Doc(c.doc));
    // An unknown type such as color and a missing value both end as empty text: the first because
    // ValueText returns "", the second because ValueTo leaves the column as the new row had it.
    EXPECT_EQ(row.Get("value"), Value(std::string(c.stored)));
    json::object back = SystemVariableSchema().FromEntity(row);
    // An absent key compares as "", which no serialised value can equal: even an empty string
    // serialises with its quotes.
    EXPECT_EQ(back.contains("value") ? json::serialize(back.at("value")) : "", c.read);
  }
}

TEST_F(SystemVariableTest, BadStoredValuesReadWithoutValue) {
  struct Case {
    const char* type;
    const char* stored;
  };
  // The stored texts fail in different ways: "{}" parses but is no array, "[1" does not parse at
  // all, and "yes" is not among the spellings ReadBool accepts.
  for (const Case& c : {Case{"boolean", "yes"}, Case{"number", "abc"}, Case{"array", "{}"}, Case{"object", "[1"}}) {
    Row row = SystemVariableSchema().NewRow();
    row.Set("id", std::string("v1"));
    row.Set("type", std::string(c.type));
    row.Set("value", std::string(c.stored));
    json::object doc = SystemVariableSchema().FromEntity(row);
    EXPECT_FALSE(doc.contains("value")) << c.stored;
    EXPECT_EQ(doc.at("id").as_string(), "v1");
  }
}

// ValueTo converts a copy, so ToEntity stores "true" while the caller's document still holds the
// integer 1. The normalisation applies the same rule to the document itself.
TEST_F(SystemVariableTest, BooleanDocumentFollowsTheRow) {
  json::object doc = Doc(R"({"type":"boolean","value":1})");
  NormalizeSystemVariableValue(doc);
  EXPECT_EQ(doc.at("value"), json::value(true));
  // The same integer under type number must stay an integer.
  json::object other = Doc(R"({"type":"number","value":1})");
  NormalizeSystemVariableValue(other);
  EXPECT_EQ(other.at("value"), json::value(int64_t{1}));
}

TEST_F(SystemVariableTest, Table) {
  const TableDesc& t = SystemVariableSchema().Table();
  EXPECT_EQ(t.name, "system_variable");
  EXPECT_TRUE(t.IndexesOf("name").empty());  // names may repeat
  ASSERT_EQ(t.IndexesOf("uid").size(), 1u);
  EXPECT_TRUE(t.IndexesOf("uid").front()->unique);
  EXPECT_TRUE(t.FindColumn("value")->not_null);
  // A new row starts with empty text rather than NULL, which suits the not-null column and which
  // ValueFrom reads as no value.
  EXPECT_EQ(SystemVariableSchema().NewRow().Get("value"), Value(std::string()));
  EXPECT_EQ(t.FindColumn("catalog")->json_key, "catalogID");
  EXPECT_EQ(SystemVariableSchema().ToEntity(Doc(R"({"catalog":{"id":"c1"}})")).Text("catalog"), "c1");
}

}  // namespace
}  // namespace entity

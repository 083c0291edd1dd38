/*
 * Checks member naming, the builder's refusals and the JSON codec of run-time layouts. Tables of
 * cases drive the naming, builder and wrong-kind tests. The codec tests share one layout with a
 * column for each JSON value kind and take documents through RowFromJson and RowToJson, comparing
 * rows by stored value and documents by their marshalled text.
 */
#include "lib/entity/layout.h"

#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "lib/util/time_text.h"

namespace entity {
namespace {

// json_key stays empty, so Add fills it with the column name and the documents below can use that
// name as key.
Column Member(std::string name, ValueKind kind, bool omit = false) {
  Column c;
  c.name = std::move(name);
  c.value_kind = kind;
  c.type = LayoutBuilder::TypeOf(kind);
  c.omit_empty = omit;
  return c;
}

TEST(LayoutMemberNameTest, UpperCasedWithoutDashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"create-time", "CREATETIME"}, {"createTime_default", "CREATETIME_DEFAULT"}, {"a-b", "AB"},
      {"温度", "温度"},               {"ñandú", "ÑANDÚ"},                         {"файл-2", "ФАЙЛ2"},
  };
  for (const auto& [column, member] : cases) EXPECT_EQ(MemberName(column), member) << column;
}

TEST(LayoutBuilderTest, RefusesWhatNoMemberCanBe) {
  struct Case {
    std::vector<std::string> columns;
    IdentifierLimit limit;
    bool ok;
  };
  // Length limits come as {bytes, chars}, where 0 switches a check off: each of the two ideographs
  // counts once against chars but three times against bytes.
  const Case cases[] = {
      {{"name", "温度", "ñandú", "x_1", "Wert-2"}, {}, true},
      {{"ab", "a-b"}, {}, false},          // one member AB
      {{"Ab", "ab"}, {}, false},           // letter case
      {{"ñandú", "ÑANDÚ"}, {}, false},     // letter case beyond ASCII
      {{"1a"}, {}, false},                 // a digit first
      {{"_a"}, {}, false},                 // "_" first
      {{"a.b"}, {}, false},                // a sign
      {{"a b"}, {}, false},                // a blank
      {{""}, {}, false},                   // nothing
      {{std::string(64, 'a')}, {63, 0}, false},
      {{std::string(63, 'a')}, {63, 0}, true},
      {{std::string(22, 'a') + "温度"}, {0, 24}, true},   // 24 characters, 28 bytes
      {{std::string(23, 'a') + "温度"}, {0, 24}, false},
  };
  for (const auto& tc : cases) {
    LayoutBuilder b("t");
    for (const auto& col : tc.columns) b.Add(Member(col, ValueKind::kText));
    if (tc.ok) {
      // Failures are labelled by the first column, so a case needs at least one.
      EXPECT_NO_THROW(b.Build(tc.limit)) << tc.columns[0];
    } else {
      EXPECT_THROW(b.Build(tc.limit), LayoutError) << tc.columns[0];
    }
  }
  LayoutBuilder no_kind("t");
  no_kind.Add(Member("id", ValueKind::kNone));
  EXPECT_THROW(no_kind.Build(), LayoutError);
}

TableDesc EveryKind() {
  LayoutBuilder b("t");
  b.Add(Member("text", ValueKind::kText, true))
      .Add(Member("int", ValueKind::kInt))
      .Add(Member("float", ValueKind::kFloat))
      .Add(Member("bool", ValueKind::kBool))
      .Add(Member("opt", ValueKind::kOptTime, true))
      .Add(Member("plain", ValueKind::kTime, true))
      .Add(Member("bytes", ValueKind::kBytes, true))
      .Add(Member("raw", ValueKind::kJsonText))
      .Add(Member("doc", ValueKind::kJsonObject));
  return b.Build();
}

TEST(LayoutJsonTest, RoundTripsEveryKind) {
  const TableDesc layout = EveryKind();
  const ::json::value doc = ::json::Parse(
      R"({"text":"x","int":7,"float":1.5,"bool":true,"opt":"2024-05-01T08:00:00Z",)"
      R"("plain":"2024-05-02T08:00:00Z","bytes":[0,255,16],"raw":["a",1],"doc":{"k":"v"},"other":1})");
  const Row row = RowFromJson(layout, doc.get_object());
  // The length is given because the first byte is zero and would end the literal at once.
  EXPECT_EQ(row.Get("bytes"), Value(std::string("\x00\xff\x10", 3)));
  EXPECT_EQ(row.Get("raw"), Value(std::string(R"(["a",1])")));
  EXPECT_EQ(row.Get("doc"), Value(std::string(R"({"k":"v"})")));
  EXPECT_FALSE(row.values.contains("other"));
  ::json::object back = RowToJson(layout, row);
  ::json::object want = doc.get_object();
  // Marshal writes keys in sorted order, as the next test shows, so neither the erase nor the
  // layout's member order affects the comparison.
  want.erase("other");
  EXPECT_EQ(::json::Marshal(back), ::json::Marshal(want));
}

TEST(LayoutJsonTest, EmptyValuesOmittedOnlyWhereMarked) {
  const TableDesc layout = EveryKind();
  const Row zero = RowFromJson(layout, ::json::Parse(R"({"text":null,"int":null})").get_object());
  EXPECT_EQ(zero.Get("text"), Value(std::string()));
  EXPECT_EQ(zero.Get("int"), Value(int64_t{0}));
  EXPECT_TRUE(zero.IsNull("opt"));
  // text, opt and bytes are empty and marked omit_empty, so they vanish. plain is marked too but
  // is a plain time and stays as the zero time; raw and doc are NULL but unmarked and read null.
  EXPECT_EQ(::json::Marshal(RowToJson(layout, zero)),
            R"({"bool":false,"doc":null,"float":0,"int":0,"plain":"0001-01-01T00:00:00Z","raw":null})");
}

// Each document has one bad member. An integer refuses a fraction, bytes must be a number list and
// not base64 text, and an object member takes neither its own text form nor a list.
TEST(LayoutJsonTest, ValueOfAnotherKindFails) {
  const TableDesc layout = EveryKind();
  const char* cases[] = {
      R"({"text":1})",        R"({"int":"1"})",       R"({"int":1.5})",       R"({"float":"1"})",
      R"({"bool":1})",        R"({"opt":"yesterday"})", R"({"plain":5})",    R"({"bytes":[256]})",
      R"({"bytes":"AAE="})",  R"({"doc":"{}"})",      R"({"doc":[1]})",
  };
  for (const char* text : cases) {
    EXPECT_THROW(RowFromJson(layout, ::json::Parse(text).get_object()), LayoutValueError) << text;
  }
  // Set goes past FromJson, which would refuse a list here, so that the check in ToJson on stored
  // text is reached.
  Row broken = ZeroRow(layout);
  broken.Set("doc", std::string("[1]"));
  EXPECT_THROW(RowToJson(layout, broken), LayoutValueError);
}

}  // namespace
}  // namespace entity

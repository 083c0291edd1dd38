// A field changing kind on each engine: the stored values that convert are kept, a change
// that would lose one is refused with nothing changed, an empty column changes freely.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/write/logic_write_test_support.h"
#include "lib/errors/response_error.h"

namespace model {
namespace {

using testing::Doc;

class ModelKindChangeTest : public testing::LogicWriteTest {
 protected:
  static std::string Definition(std::string_view field) {
    return R"({"title": "泵", "schema": {"properties": {"a": )" + std::string(field) + "}}}";
  }
  json::object Model(std::string_view field) {
    json::object d = Doc(Definition(field));
    d["id"] = "pump";
    return d;
  }
};

TEST_P(ModelKindChangeTest, ValuesConvertOrTheChangeIsRefused) {
  constexpr const char* kText = R"({"type": "string"})";
  constexpr const char* kFloat = R"({"type": "number", "dbType": "Double"})";
  constexpr const char* kInt = R"({"type": "number"})";
  constexpr const char* kBool = R"({"type": "boolean"})";
  struct Case {
    const char* name;
    const char* from;
    std::vector<json::value> values;  // one record each, r0, r1, ...
    const char* to;
    int64_t lost;                     // 0: converted
    std::vector<json::value> after;   // the records' values read through the new layout
    const char* column_after;         // the column's kind once done
  };
  const Case cases[] = {
      // An empty text holds no value: NULL, which a number field reads as null (never a 0
      // nobody wrote).
      {"text to number, convertible", kText, {"12", " 7.5 ", ""}, kFloat, 0, {12.0, 7.5, nullptr}, "float"},
      {"text to integer, a fraction", kText, {"12", "7.5"}, kInt, 1, {}, "string"},
      {"text to number, a word", kText, {"12", "pump A", "x"}, kFloat, 2, {}, "string"},
      {"number to text", kFloat, {12.5, 3.0}, kText, 0, {"12.5", "3"}, "string"},
      {"integer to number", kInt, {int64_t{42}}, kFloat, 0, {42.0}, "float"},
      {"number to boolean, not 0 or 1", kFloat, {1.0, 2.0}, kBool, 1, {}, "float"},
      {"empty column", kText, {}, kFloat, 0, {}, "float"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Create(R"({"id": "pump", )" + Definition(tc.from).substr(1));
    const json::object before = Model(tc.from);
    for (size_t i = 0; i < tc.values.size(); ++i) {
      PutRecord("pump", before, json::object{{"id", "r" + std::to_string(i)}, {"a", tc.values[i]}});
    }
    const std::string schema_before = RowText("pump", "schema");
    try {
      logic_->Update(c_, project_, user_, "pump", Doc(Definition(tc.to)));
      EXPECT_EQ(tc.lost, 0) << "answered success";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.status_code(), 400);
      EXPECT_EQ(e.code(), 120200040);
      EXPECT_EQ(e.field(), "a");
      EXPECT_EQ(e.fields().data, (json::object{{"field", "a"}, {"count", tc.lost}}));
    }
    EXPECT_EQ(ColumnKinds("pump")["a"], tc.column_after);
    if (tc.lost > 0) {
      // Nothing changed: the stored definition and every value stay.
      EXPECT_EQ(RowText("pump", "schema"), schema_before);
      for (size_t i = 0; i < tc.values.size(); ++i) {
        EXPECT_EQ(GetRecord("pump", before, "r" + std::to_string(i))["a"], tc.values[i]) << i;
      }
    } else {
      const json::object now = Model(tc.to);
      for (size_t i = 0; i < tc.after.size(); ++i) {
        EXPECT_EQ(GetRecord("pump", now, "r" + std::to_string(i))["a"], tc.after[i]) << i;
      }
    }
    logic_->Delete(c_, project_, user_, "pump");
  }
}

// The whole-definition replace takes the same way.
TEST_P(ModelKindChangeTest, AReplaceConvertsToo) {
  Create(R"({"id": "pump", )" + Definition(R"({"type": "string"})").substr(1));
  PutRecord("pump", Model(R"({"type": "string"})"), json::object{{"id", "r0"}, {"a", "3.25"}});
  logic_->Replace(c_, project_, user_, "pump", Doc(Definition(R"({"type": "number", "dbType": "Double"})")));
  EXPECT_EQ(GetRecord("pump", Model(R"({"type": "number", "dbType": "Double"})"), "r0")["a"], 3.25);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModelKindChangeTest);

}  // namespace
}  // namespace model

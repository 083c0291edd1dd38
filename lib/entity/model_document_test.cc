// The answered form of model rows in the table-data form, beside the model routes' form
// where the two differ.
#include "lib/entity/model_document.h"

#include <gtest/gtest.h>

#include "lib/testing/refusals.h"

namespace entity {
namespace {

TEST(ModelDocumentTest, TableDataFormDecodesFeaturesAndKeepsOnlyFixedKeys) {
  struct Case {
    const char* row;
    const char* requested;  // null: every key
    const char* want;
  };
  const Case cases[] = {
      // Features as object, list, plain text and empty text; a listed feature with no value.
      {R"({"id":"m","title":"T","function":"[\"o\",\"l\",\"t\",\"e\",\"n\"]",
          "o":"{\"a\":1}","l":"[1,2]","t":"abc","e":"","n":null})",
       nullptr, R"({"e":{},"function":["o","l","t","e","n"],"id":"m","l":[1,2],"n":{},"o":{"a":1},"t":"abc","title":"T"})"},
      // Fixed keys stay undecoded, an empty one too; null ones, keys of no feature (the
      // creator, the catalog, a time column) and unset times go.
      {R"({"id":"m","title":"","schema":"{\"properties\":{}}","permission":null,"creator":{"id":"u"},
          "catalog":"c","createTime":"2024-05-01 08:00:00","dashboardIds":"0001-01-01T00:00:00Z","function":"[]"})",
       nullptr, R"({"function":[],"id":"m","schema":"{\"properties\":{}}","title":""})"},
      // Time features keep their text, an unset one goes.
      {R"({"id":"m","function":["createTime","modifyTime","x"],"createTime":"{\"a\":1}",
          "modifyTime":"0001-01-01 00:00:00","x":"0001-01-01T00:00:00Z"})",
       nullptr, R"({"createTime":"{\"a\":1}","function":["createTime","modifyTime","x"],"id":"m"})"},
      // Only what is requested; a requested feature without text becomes {}.
      {R"({"id":"m","title":"T","function":"[\"a\",\"b\"]","a":"{}","b":null,"schema":{}})",
       R"({"id":1,"title":1,"b":1})", R"({"b":{},"id":"m","title":"T"})"},
      {R"({"id":"m","title":"T","function":"[\"a\"]","a":"[1]"})", R"({"id":1,"title":1})",
       R"({"id":"m","title":"T"})"},
      {R"({"id":"m","function":null})", nullptr, R"({"id":"m"})"},
  };
  for (const auto& c : cases) {
    json::object doc = ::testing_support::Doc(c.row);
    const json::object requested = c.requested ? ::testing_support::Doc(c.requested) : json::object();
    ReduceModelDocument(doc, c.requested ? &requested : nullptr, kTableDataModelForm);
    EXPECT_EQ(::json::Marshal(doc), c.want) << c.row;
  }
  for (const char* bad : {R"({"function":"[1]"})", R"({"function":"{"})", R"({"function":{}})"}) {
    json::object doc = ::testing_support::Doc(bad);
    EXPECT_THROW(ReduceModelDocument(doc, nullptr, kTableDataModelForm), std::invalid_argument) << bad;
  }
}

TEST(ModelDocumentTest, TheTwoFormsDifferInFixedKeysAndTimes) {
  const char* row = R"({"id":"m","title":"","icon":"i","createTime":"2024-05-01 08:00:00",
    "function":["modifyTime"],"modifyTime":"{\"a\":1}"})";
  json::object route = ::testing_support::Doc(row);
  json::object table_data = ::testing_support::Doc(row);
  ReduceModelDocument(route, nullptr, kModelRouteForm);
  ReduceModelDocument(table_data, nullptr, kTableDataModelForm);
  EXPECT_EQ(::json::Marshal(route),
            R"({"createTime":"2024-05-01 08:00:00","function":["modifyTime"],"icon":"i","id":"m","modifyTime":{"a":1}})");
  EXPECT_EQ(::json::Marshal(table_data),
            R"({"function":["modifyTime"],"id":"m","modifyTime":"{\"a\":1}","title":""})");
}

TEST(ModelDocumentTest, FeatureUnionKeepsTheFirstOrder) {
  const std::vector<json::object> docs = {::testing_support::Doc(R"({"function":["b","a"]})"),
                                          ::testing_support::Doc(R"({"function":null})"),
                                          ::testing_support::Doc(R"({"function":["a","c",1]})")};
  EXPECT_EQ(::json::Marshal(ModelFeatureUnion(docs)), R"(["b","a","c"])");
}

}  // namespace
}  // namespace entity

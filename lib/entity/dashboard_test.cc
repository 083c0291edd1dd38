/*
 * Checks how the catalog, dashboard and draft schemas turn documents into rows and back, and how
 * their tables are laid out. Rows are made by ToEntity from JSON text or by NewRow with columns
 * set by hand, then read back through FromEntity, where broken stored JSON must surface as an
 * error that names the path of fields. Encoding is checked by comparing ordered JSON text, so a
 * changed key order fails as well as a changed value.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;
using kind_test::ErrorOf;
using kind_test::StartsWith;

class DashboardTest : public kind_test::KindTest {};

// A document given up to Encode (its texts and nested documents move) comes out as one
// kept: declared order, zero values of keys written always, nested dashboards, related
// lists, records, tree parents.
TEST_F(DashboardTest, GivenUpDocumentsEncodeAsKeptOnes) {
  // The schema is held by reference, which is sound because the schema functions return objects
  // that live until the program ends.
  struct Case {
    const Schema& kind;
    const char* doc;
  };
  const Case cases[] = {
      {LogSchema(),
       R"({"type":"新增画面","dashboard":{"id":"d1","data":"{\"cells\":{}}","user":{"id":"u1","name":"ann"},"isDelete":false},)"
       R"("user":{"id":"u1"},"department":[{"id":"p1","name":"x"},{"id":"p2"}],"data":{"name":"n"},"tableDatas":[{"id":"r"}]})"},
      {DashboardSchema(), R"({"name":"n","data":"","settings":{"a":[1,{"b":2}]},"site":{"id":"s1","theme":{"id":"t1"}}})"},
      {CatalogSchema(), R"({"name":"c","parent":{"id":"c0"},"parentId":"c0"})"},
      {BackupSchema(), R"({"item":{"table":true},"tableTitles":["a"]})"},
      {LogSchema(), R"({})"},
  };
  for (const auto& c : cases) {
    // The expected text comes from the const document first. The second call gets its own copy,
    // because encoding a given-up document moves its values out. The leading :: in ::json picks
    // the project's namespace, as plain json is an alias of boost::json here.
    const json::object kept = Doc(c.doc);
    const std::string want = ::json::MarshalOrdered(c.kind.Encode(kept));
    json::object given = kept;
    EXPECT_EQ(::json::MarshalOrdered(c.kind.Encode(std::move(given))), want) << c.doc;
  }
}

TEST_F(DashboardTest, DataFocusAndRecordIds) {
  struct Case {
    const char* doc;
    const char* column;
    Value want;
  };
  // Value() stands for null, which differs from an empty text: settings of the wrong type gives
  // the empty text, i18nProp gives null. The focus flag never reaches the row, since favourites
  // live in a table of their own.
  const Case cases[] = {
      {R"({"data":{"a":1}})", "data", Value()},
      {R"({"data":""})", "data", Value()},
      {R"({"data":"{\"a\":1}"})", "data", Value(std::string(R"({"a":1})"))},
      {R"({"focus":true})", "focus", Value()},
      {R"({"tableData":{"id":12}})", "tableData", Value(std::string("12"))},
      {R"({"tableData":{"name":"x"}})", "tableData", Value(std::string())},
      {R"({"settings":{}})", "settings", Value(std::string("{}"))},
      {R"({"settings":[1]})", "settings", Value(std::string())},
      {R"({"i18nProp":[1]})", "i18nProp", Value()},
  };
  for (const auto& c : cases) EXPECT_EQ(DashboardSchema().ToEntity(Doc(c.doc)).Get(c.column), c.want) << c.doc;

  // The page text must come back byte for byte, as text and not as a parsed object.
  Row row = DashboardSchema().ToEntity(Doc(R"({"data":"{\"a\":1}"})"));
  EXPECT_EQ(DashboardSchema().FromEntity(row).at("data").as_string(), R"({"a":1})");
}

TEST_F(DashboardTest, CatalogParentAndNested) {
  // Both keys are unusable for storage here: parentId alone names no parent, and 7 is no object.
  Row row = CatalogSchema().ToEntity(Doc(R"({"parentId":"c0","i18nProp":7})"));
  EXPECT_EQ(row.Text("parent"), "");
  EXPECT_TRUE(row.IsNull("i18nProp"));  // a value that cannot be written leaves NULL
  EXPECT_FALSE(CatalogSchema().Encode(CatalogSchema().FromEntity(row)).contains("parentId"));

  // With the parent id set by hand, as a stored row would have it, the document gets the id but no
  // parent object.
  row.Set("parent", std::string("c1"));
  json::object doc = CatalogSchema().FromEntity(row);
  EXPECT_EQ(doc.at("parentId").as_string(), "c1");
  EXPECT_FALSE(doc.contains("parent"));
  // Unlike a department, a catalog does not carry the given parent object beside its row.
  EXPECT_TRUE(CatalogSchema().ToEntity(Doc(R"({"parent":{"id":"c1"}})")).carried.empty());

  Row site = SiteSchema().NewRow();
  // An unclosed brace makes the site's own read fail, and the catalog puts its message in front,
  // so both levels show in the error.
  site.Set("routes", std::string("{"));
  row.SetRelated("site", site);
  EXPECT_TRUE(StartsWith(ErrorOf([&] { CatalogSchema().FromEntity(row); }), "Catalog field Site err, site field Routes err, "));

  Row dash = DashboardSchema().NewRow();
  Row table = TableSchema().NewRow();
  table.Set("schema", std::string("not json"));
  dash.SetRelated("table", table);
  EXPECT_TRUE(StartsWith(ErrorOf([&] { DashboardSchema().FromEntity(dash); }),
                         "dashboard field table err, table field schema err, "));
  // The broken table has to go first, or the next read would throw again before the carried value
  // could be checked.
  dash.related.clear();
  dash.carried["tableData"] = json::object{{"id", "r1"}};
  EXPECT_EQ(DashboardSchema().FromEntity(dash).at("tableData").at("id").as_string(), "r1");

  // Related objects are reduced to their ids in the row, so "dashboard" holds just "d".
  Row draft = DashboardDraftSchema().ToEntity(Doc(R"({"id":"v1","user":{"id":"u"},"dashboard":{"id":"d"},"createTime":"2024"})"));
  EXPECT_EQ(draft.Text("dashboard"), "d");
  EXPECT_TRUE(draft.IsNull("createTime"));
  EXPECT_EQ(ErrorOf([] { DashboardDraftSchema().FromEntity(nullptr); }), "dashboardDraft is nil");
}

TEST_F(DashboardTest, Tables) {
  EXPECT_EQ(CatalogSchema().TableName(), "catalog");
  EXPECT_EQ(DashboardSchema().TableName(), "dashboard");
  EXPECT_EQ(DashboardDraftSchema().TableName(), "dashboard_draft");
  EXPECT_EQ(DashboardStatusFocus().TableName(), "dashboard_focus");
  const Index* focus = DashboardStatusFocus().Table().FindIndex("ix_dashboard_user_focus");
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->columns.size(), 2u);
  EXPECT_TRUE(CatalogSchema().Table().IndexesOf("name").empty());  // catalog names are not unique
  // The explicit size 0 of the table relation must survive next to the default of 24 on the
  // catalog relation.
  EXPECT_EQ(DashboardSchema().Table().FindColumn("table")->size, 0);
  EXPECT_EQ(DashboardSchema().Table().FindColumn("catalog")->size, 24);
  EXPECT_EQ(DashboardDraftSchema().Table().FindColumn("dashboard")->json_key, "dashboardId");
}

}  // namespace
}  // namespace entity

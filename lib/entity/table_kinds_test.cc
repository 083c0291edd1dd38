/*
 * Checks the conversions of table definitions and the layout of the fixed tables around them. The
 * conversion tests run ToEntity and FromEntity on hand-made documents and rows, including damaged
 * ones, and compare stored texts, nulls and the start of error messages. The layout test reads the
 * table descriptions for names, sizes, JSON keys and unique indexes. Renaming a column, widening a
 * link's index or changing an error label therefore shows up here.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;
using kind_test::ErrorOf;
using kind_test::StartsWith;

class TableKindsTest : public kind_test::KindTest {};

TEST_F(TableKindsTest, DocumentToRow) {
  Row row = TableSchema().ToEntity(Doc(
      R"({"id":"t1","title":"泵","defaultProperties":{},"function":[],"createTime":"2024-05-01","dashboardIds":["d"],)"
      R"("dashboard":[{"id":"d"}],"creator":{"id":"u1"},"catalog":{"id":"c1"},"order":2,"dataSource":{"get":"g1"}})"));
  EXPECT_TRUE(row.IsNull("defaultProperties"));
  EXPECT_EQ(row.Text("function"), "[]");
  // A createTime sent in a document is not taken over.
  EXPECT_TRUE(row.IsNull("createTime"));
  EXPECT_TRUE(row.related.empty());
  EXPECT_TRUE(row.carried.empty());
  EXPECT_EQ(row.Text("creator"), "u1");
  EXPECT_EQ(row.Text("catalog"), "c1");
  // The document's integer 2 has to arrive as a double, since order is a double column; a Value
  // holding an integer would not compare equal.
  EXPECT_EQ(row.Get("order"), Value(2.0));
  // The order is that of DataServiceOp, not byte order, which would put count before create.
  EXPECT_EQ(row.Text("dataSource"),
            R"({"create":"","createMany":"","delete":"","deleteMany":"","update":"","updateMany":"",)"
            R"("replace":"","get":"g1","getMany":"","count":""})");
}

TEST_F(TableKindsTest, RowToDocument) {
  Row row = TableSchema().NewRow();
  row.Set("function", std::string());
  // Ids carried on the row must not reach the document by themselves; no dashboard is loaded here.
  row.carried["dashboardIds"] = json::array{"d1"};
  json::object doc = TableSchema().FromEntity(row);
  EXPECT_FALSE(doc.contains("function"));
  EXPECT_FALSE(doc.contains("dashboardIds"));
  EXPECT_FALSE(doc.contains("dashboard"));

  // A creator that fails to convert becomes an empty user document.
  Row creator = UserSchema().NewRow();
  // The text is cut-off JSON, so converting the user fails; Lenient on the creator relation turns
  // that into an empty object.
  creator.Set("extra", std::string("{"));
  row.SetRelated("creator", creator);
  doc = TableSchema().FromEntity(row);
  EXPECT_TRUE(doc.at("creator").as_object().empty());

  Row bad_dash = DashboardSchema().NewRow();
  bad_dash.Set("settings", std::string("["));
  // The first dashboard converts and the second does not, so the [1] in the message shows a
  // zero-based position. The damaged creator is still on the row and must not be the error
  // reported.
  row.related["dashboard"] = {DashboardSchema().NewRow(), bad_dash};
  EXPECT_TRUE(StartsWith(ErrorOf([&] { TableSchema().FromEntity(row); }),
                         "table field dashboard index [1] err, dashboard field Settings err, "));
}

TEST_F(TableKindsTest, ErrorLabels) {
  // Err changes the name in the message only: defaultProperties is reported as DefaultProperties,
  // while schema, declared without Err, keeps its key.
  const char* columns[][2] = {
      {"schema", "table field schema err, "},
      {"dataSource", "table field dataSource err, "},
      {"defaultProperties", "table field DefaultProperties err, "},
      {"languageType", "table field LanguageType err, "},
  };
  for (const auto& c : columns) {
    Row row = TableSchema().NewRow();
    // The missing bracket makes the text fail in the JSON reader, whatever type the column
    // expects.
    row.Set(c[0], std::string("[1"));
    EXPECT_TRUE(StartsWith(ErrorOf([&] { TableSchema().FromEntity(row); }), c[1])) << c[0];
  }
  // Writing has its own label, tableSchema instead of table. The list is valid JSON here but not
  // the object that draft requires.
  EXPECT_TRUE(StartsWith(ErrorOf([] { TableSchema().ToEntity(Doc(R"({"draft":[1]})")); }),
                         "tableSchema field Draft err, "));
  EXPECT_EQ(ErrorOf([] { TableSchema().FromEntity(nullptr); }), "table is nil");
}

TEST_F(TableKindsTest, FixedTables) {
  struct Case {
    const Schema& schema;
    const char* table;
    const char* index;  // the link's unique index, or ""
    size_t index_columns;
  };
  const Case cases[] = {
      {TableSchema(), "table", "", 0},
      {TableDashboard(), "table_dashboard", "ix_table_dashboard", 2},
      {TableRelations(), "table_relations", "ix_table_relations", 3},
      {TableDataParent(), "table_record_schema", "ix_table_data", 4},
      {TableDataStatusFocus(), "table_data_focus", "ix_table_data_user_focus", 3},
      {TableRecord(), "table_record", "", 0},
      {Record(), "record", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.schema.TableName(), c.table);
    // An empty name means there is no link index to check, not that the table has no index:
    // TableSchema declares one on title and catalog.
    if (*c.index) {
      const Index* ix = c.schema.Table().FindIndex(c.index);
      // Has to stop the test on failure, because the pointer is dereferenced next.
      ASSERT_NE(ix, nullptr) << c.index;
      EXPECT_TRUE(ix->unique);
      EXPECT_EQ(ix->columns.size(), c.index_columns) << c.index;
    }
  }
  EXPECT_FALSE(TableDataStatusFocus().Table().FindColumn("focus")->not_null);
  EXPECT_EQ(TableRelations().Table().FindColumn("tableId")->size, 24);
  EXPECT_EQ(TableSchema().Table().FindColumn("creator")->json_key, "creatorID");
  EXPECT_EQ(TableRecord().Table().FindColumn("tableData")->json_key, "tableDataID");
  EXPECT_TRUE(TableSchema().Table().FindColumn("title")->not_null);
  EXPECT_EQ(Record().Table().FindColumn("time")->type, ColumnType::kTime);
}

}  // namespace
}  // namespace entity

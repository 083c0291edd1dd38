/*
 * Checks how log entries travel between documents and rows through LogSchema, and which columns
 * and indexes the schema declares. ToEntity spreads a document over column values, related rows
 * and carried JSON, and FromEntity joins the three again, so the tests look at each place in the
 * row and then read it back.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;
using kind_test::ErrorOf;
using kind_test::StartsWith;

class LogTest : public kind_test::KindTest {};

// Only ids are stored: the record without one is dropped and 7 becomes the text "7". A list that
// yields no ids is stored as [] and reads back empty, while an empty list leaves the column unset
// and the key absent.
TEST_F(LogTest, BatchRecordsReadBack) {
  struct Case {
    const char* doc;
    Value stored;
    const char* read;  // JSON of "tableDatas" read back, "" when absent
  };
  const Case cases[] = {
      {R"({"tableDatas":[{"id":"a"},{"name":"x"},{"id":7}]})", Value(std::string(R"(["a","7"])")),
       R"([{"id":"a"},{"id":"7"}])"},
      {R"({"tableDatas":[{"name":"x"}]})", Value(std::string("[]")), "[]"},
      {R"({"tableDatas":[]})", Value(), ""},
  };
  for (const auto& c : cases) {
    Row row = LogSchema().ToEntity(Doc(c.doc));
    EXPECT_EQ(row.Get("tableDatas"), c.stored) << c.doc;
    json::object back = LogSchema().FromEntity(row);
    EXPECT_EQ(back.contains("tableDatas") ? json::serialize(back.at("tableDatas")) : "", c.read) << c.doc;
  }
}

TEST_F(LogTest, DocumentToRow) {
  Row row = LogSchema().ToEntity(Doc(
      R"({"id":"l","type":"login","extra":{},"data":{},"user":{"id":""},"tableData":{"id":12},"authorizers":[],)"
      R"("department":[{"id":"d1","parent":{"id":"d0"}}],"departmentIds":["d1"],"dataSetting":{"selectType":"all"}})"));
  // extra is declared with Min1 and its empty object becomes NULL, whereas data has no such mark
  // and keeps {}.
  EXPECT_TRUE(row.IsNull("extra"));
  EXPECT_EQ(row.Text("data"), "{}");
  EXPECT_EQ(row.Get("user"), Value(std::string()));
  EXPECT_EQ(row.Text("tableData"), "12");
  EXPECT_EQ(row.Text("authorizers"), "[]");
  // The department records land in related rows, with the parent reduced to its id, and the id
  // list is carried.
  ASSERT_EQ(row.related.at("department").size(), 1u);
  EXPECT_EQ(row.related.at("department")[0].Text("parent"), "d0");
  EXPECT_EQ(json::serialize(row.carried.at("departmentIds")), R"(["d1"])");
  EXPECT_TRUE(row.carried.at("dataSetting").is_string());

  json::object doc = LogSchema().FromEntity(row);
  EXPECT_EQ(doc.at("dataSetting").at("selectType").as_string(), "all");
  EXPECT_EQ(json::serialize(doc.at("departmentIds")), R"(["d1"])");
  EXPECT_EQ(doc.at("department").at(0).at("id").as_string(), "d1");

  const std::string err = ErrorOf([] { LogSchema().ToEntity(Doc(R"({"time":"2024-05-01T08:00"})")); });
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(StartsWith(err, "logSchema"));
}

TEST_F(LogTest, RowToDocument) {
  Row row = LogSchema().NewRow();
  row.Set("user", std::string("u1"));
  row.Set("flow", std::string("f1"));
  // No user or flow row was fetched. user is marked IdOnly and still shows its id; flow is not and
  // is left out.
  json::object doc = LogSchema().FromEntity(row);
  EXPECT_EQ(json::serialize(doc.at("user")), R"({"id":"u1"})");
  EXPECT_FALSE(doc.contains("flow"));
  EXPECT_EQ(json::serialize(doc.at("dataSetting")),
            R"({"table":{"id":"","title":""},"selectType":"","selectRecord":null,"query":null})");
  EXPECT_NE(LogSchema().Marshal(doc).find(R"("dataSetting":{)"), std::string::npos);

  struct Nested {
    const char* relation;
    Row row;
    const char* prefix;
  };
  // Each nested row holds cut-off JSON text, so converting it fails inside the relation. The
  // message then names the outer field, by its Err name where one is set, and after it the nested
  // kind and field.
  Row bad_user = UserSchema().NewRow();
  bad_user.Set("extra", std::string("["));
  Row bad_var = SystemVariableSchema().NewRow();
  bad_var.Set("i18nProp", std::string("["));
  Row bad_role = RoleSchema().NewRow();
  bad_role.Set("mainmenu", std::string("{"));
  const Nested cases[] = {
      {"userops", bad_user, "log field UserOps err, user field extra err, "},
      {"systemVariable", bad_var, "log field SystemVariable err, systemVariable field I18nProp err, "},
      {"role", bad_role, "log field Role err, role field mainmenu err, "},
  };
  for (const auto& c : cases) {
    Row r = LogSchema().NewRow();
    r.SetRelated(c.relation, c.row);
    EXPECT_TRUE(StartsWith(ErrorOf([&] { LogSchema().FromEntity(r); }), c.prefix)) << c.relation;
  }
  EXPECT_EQ(ErrorOf([] { LogSchema().FromEntity(nullptr); }), "log is nil");
}

TEST_F(LogTest, Indexes) {
  const TableDesc& t = LogSchema().Table();
  const Index* user_time = t.FindIndex("idx_user_time");
  ASSERT_NE(user_time, nullptr);
  EXPECT_EQ(user_time->columns.at(0).name, "time");
  EXPECT_TRUE(user_time->columns.at(0).descending);
  EXPECT_EQ(user_time->columns.at(1).name, "user");
  // user is declared with indexed = false, so just the two IndexOn entries cover it.
  EXPECT_EQ(t.IndexesOf("user").size(), 2u);  // idx_user and idx_user_time only
  // JsonColumn gives data the JSON column type; ext lacks it and stays text. dataSetting is
  // declared with an empty column name and travels in the carried part.
  EXPECT_EQ(t.FindColumn("data")->type, ColumnType::kJson);
  EXPECT_EQ(t.FindColumn("ext")->type, ColumnType::kText);
  EXPECT_EQ(t.FindColumn("dataSetting"), nullptr);
  EXPECT_NE(NodeLog().Table().FindIndex("ix_node_log"), nullptr);
}

}  // namespace
}  // namespace entity

/*
 * Checks how reports and report copies go from document to row and back: which empty values
 * survive, how failures are worded, and which columns and indexes the tables get. Rows come from
 * ToEntity on a parsed document, or from NewRow with carried values set by hand.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;
using kind_test::ErrorOf;
using kind_test::StartsWith;

class ReportTest : public kind_test::KindTest {};

TEST_F(ReportTest, NameAndStartTimeAlwaysShown) {
  Row row = ReportSchema().ToEntity(Doc(R"({"id":"r","creator":{"id":""},"focus":true,"type":""})"));
  // Not in the document: the column's empty default fills it.
  EXPECT_EQ(row.Get("startTime"), Value(std::string()));
  EXPECT_EQ(row.Get("creator"), Value(std::string()));
  EXPECT_EQ(row.Get("type"), Value(std::string()));  // given empty: kept
  EXPECT_FALSE(row.values.contains("focus"));
  // The creator's empty id is stored but makes no creator object, and the absent interval stays
  // out.
  EXPECT_EQ(ReportSchema().Marshal(ReportSchema().FromEntity(row)), R"({"id":"r","name":"","type":"","startTime":""})");
  EXPECT_EQ(ReportCopySchema().ToEntity(Doc(R"({"data":{}})")).Text("data"), "{}");
  EXPECT_TRUE(ReportSchema().ToEntity(Doc(R"({"dataList":[]})")).Text("dataList") == "[]");
}

// Failures on the way into a row start with the kind's name plus "Schema", as in "reportSchema
// field"; those on the way out use the bare name.
TEST_F(ReportTest, ErrorsPerForm) {
  struct Case {
    const Schema& schema;
    const char* doc;
    const char* prefix;
  };
  const Case to_cases[] = {
      {ReportSchema(), R"({"modifyTime":"x"})", "reportSchema field modifyTime err, "},
      {ReportCopySchema(), R"({"printTime":"x"})", "reportCopySchema field printTime err, "},
      {ReportSchema(), R"({"dataList":{}})", "reportSchema field DataList err, "},
      {ReportCopySchema(), R"({"data":[]})", "reportCopySchema field Data err, "},
  };
  for (const auto& c : to_cases) EXPECT_TRUE(StartsWith(ErrorOf([&] { c.schema.ToEntity(Doc(c.doc)); }), c.prefix)) << c.doc;

  Row row = ReportCopySchema().NewRow();
  // Carried text is parsed only when the document is made, so bad text fails in FromEntity.
  row.carried["tableData"] = "{bad";
  EXPECT_TRUE(StartsWith(ErrorOf([&] { ReportCopySchema().FromEntity(row); }), "reportCopy field tableData err, "));
  row.carried["tableData"] = R"({"id":"r1"})";
  EXPECT_EQ(ReportCopySchema().FromEntity(row).at("tableData").at("id").as_string(), "r1");
  EXPECT_EQ(ErrorOf([] { ReportCopySchema().FromEntity(nullptr); }), "reportCopy is nil");
  EXPECT_EQ(ReportCopySchema().Table().FindColumn("dataList"), nullptr);
  EXPECT_EQ(ReportSchema().Table().FindColumn("interval")->size, 100);
  EXPECT_NE(ReportStatusFocus().Table().FindIndex("ix_report_user_focus"), nullptr);
}

}  // namespace
}  // namespace entity

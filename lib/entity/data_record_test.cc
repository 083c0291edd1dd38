/*
 * Checks the conversions, error texts and indexes of saved queries, alarm rules and the two
 * permission links. Documents go through ToEntity and the resulting columns are compared as text;
 * broken column texts are set by hand to see which message FromEntity raises. Messages are
 * compared by prefix where the rest is worded by the JSON parser.
 */
#include "lib/entity/kinds.h"
#include "lib/entity/kind_test_support.h"

namespace entity {
namespace {

namespace json = boost::json;
using kind_test::Doc;
using kind_test::ErrorOf;
using kind_test::StartsWith;

class DataRecordTest : public kind_test::KindTest {};

TEST_F(DataRecordTest, DataRecordConversions) {
  Row row = DataRecordSchema().ToEntity(Doc(
      R"({"id":"q1","name":"日报","createTime":"2024-05-01 08:00:00","creator":{"id":"u1"},)"
      R"("permission":{"permissionType":"dept","department":["d1"]}})"));
  // The input has no zone and comes back with +08:00, so the expected text depends on the local
  // zone in force during the test.
  EXPECT_EQ(DataRecordSchema().FromEntity(row).at("createTime").as_string(), "2024-05-01T08:00:00+08:00");
  EXPECT_EQ(row.Text("creator"), "u1");
  // The document gives permissionType first; the stored text follows the declared order of the
  // record.
  EXPECT_EQ(row.Text("permission"), R"({"department":["d1"],"permissionType":"dept"})");

  // The time parser's own message, not wrapped.
  const std::string err = ErrorOf([] { DataRecordSchema().ToEntity(Doc(R"({"createTime":"01/05/2024"})")); });
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(StartsWith(err, "dataRecord"));

  // A row with nothing set must still give readers the three objects, so they can look inside
  // without a null check.
  Row empty = DataRecordSchema().NewRow();
  json::object doc = DataRecordSchema().FromEntity(empty);
  for (const char* key : {"params", "filter", "settings"}) EXPECT_TRUE(doc.at(key).as_object().empty()) << key;
  // Marshal leaves out the empty setting objects but keeps the permission record.
  EXPECT_EQ(DataRecordSchema().Marshal(doc), R"({"permission":{}})");

  Row bad_creator = UserSchema().NewRow();
  // The unclosed bracket makes the user fail to read, which the query must report under its
  // creator field.
  bad_creator.Set("extra", std::string("["));
  empty.SetRelated("creator", bad_creator);
  EXPECT_TRUE(StartsWith(ErrorOf([&] { DataRecordSchema().FromEntity(empty); }), "dataRecord field creator err, "));
  EXPECT_TRUE(DataRecordSchema().Table().IndexesOf("name").empty());  // names may repeat
}

TEST_F(DataRecordTest, RulesAndLinks) {
  // An empty list has to be stored as text, not turned into null.
  EXPECT_EQ(RuleTableSchema().ToEntity(Doc(R"({"warnType":[]})")).Text("warnType"), "[]");
  EXPECT_TRUE(RuleTableSchema().Table().IndexesOf("name").front()->unique);
  struct Case {
    const char* column;
    const char* prefix;
  };
  // The lone brace cannot be parsed, so each of these columns fails on reading and shows its own
  // capitalised name.
  for (const Case& c : {Case{"range", "ruleTable field Range err, "}, Case{"warnType", "ruleTable field WarnType err, "},
                        Case{"warnIntervalObj", "ruleTable field WarnIntervalObj err, "}}) {
    Row row = RuleTableSchema().NewRow();
    row.Set(c.column, std::string("{"));
    EXPECT_TRUE(StartsWith(ErrorOf([&] { RuleTableSchema().FromEntity(row); }), c.prefix)) << c.column;
  }
  // A null row is reported with the kind's name, which is "ruleTable" although the table is called
  // "rule".
  EXPECT_EQ(ErrorOf([] { RuleTableSchema().FromEntity(nullptr); }), "ruleTable is nil");
  EXPECT_EQ(ErrorOf([] { DataRecordSchema().FromEntity(nullptr); }), "dataRecord is nil");
  EXPECT_NE(DataRecordDeptPermission().Table().FindIndex("ix_data_record_dept"), nullptr);
  EXPECT_NE(DataRecordUserPermission().Table().FindIndex("ix_data_record_user"), nullptr);
}

}  // namespace
}  // namespace entity

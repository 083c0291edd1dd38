/*
 * Seeds models, records and a per-asset row, reads records back through GetData and compares the
 * derived members with hand-worked values. The fixture's Read helper also requires the returned
 * text and the result value to agree, so the tests that use it check both forms of the answer.
 * Record a1 carries filled values and a2 mostly empty ones, and a model without a schema shows
 * what remains when nothing can be derived. Refusals are checked by code and text. The ColumnsOf
 * test stands apart: it parses a model in memory and needs no fixture.
 */
#include <gtest/gtest.h>

#include "core/acquisition/acquisition_test_support.h"

namespace acquisition::testing {
namespace {

// The form lists "code" first, but "name" is the one property with listFields, so "name" becomes
// the label. The two properties with "relate" feed "_parent", and "plant" also points at a
// department-type model. The four features match the four kinds of text in the per-asset row.
constexpr const char* kReadPumps = R"({"id":"m1","title":"Pumps","function":["device","computed","extra","blank"],
  "schema":{"form":["code","name"],"properties":{
    "name":{"type":"string","listFields":true},
    "code":{"type":"string"},
    "tags":{"type":"array"},
    "owner":{"type":"object","relateTo":"User"},
    "alarm":{"type":"object","relateTo":"Warning"},
    "parent":{"type":"object","relate":{"id":"p1"}},
    "plant":{"type":"array","relate":{"id":"plant"}}}}})";

// Shared data for the GetData tests; a test that needs another model adds it itself on top of
// this.
class GetDataTest : public AcquisitionTest {
 protected:
  void SetUp() override {
    AcquisitionTest::SetUp();
    // Without a client there is nothing to write to, so the seeding is skipped.
    if (!client_) return;
    Put(entity::UserSchemaNoStruct(), Doc(R"({"id":"u1","name":"ann","password":"x"})"));
    PutModel(Doc(kReadPumps));
    // "dataAuth" in the function list is what the tests use to make a model department-type, so
    // links to "plant" count as department links.
    PutModel(Doc(R"({"id":"plant","title":"Plants","function":["dataAuth"]})"));
    PutModel(Doc(R"({"id":"m0","title":"Bare"})"));
    // The alarm names one user the caches know and one they do not. The plant list has one entry
    // with an id and one without, which separates the stored list from the references built out of
    // it.
    PutRecords("m1", {{{"id", "a1"},
                       {"name", "Pump"},
                       {"code", "P-1"},
                       {"tags", "[1,2]"},
                       {"owner", "u1"},
                       {"alarm", R"({"confirmUser":"u1","handleUser":"gone","department":["d1"]})"},
                       {"parent", "b1"},
                       {"plant", R"([{"id":"d1"},{"name":"no id"}])"},
                       {"createTime", "0001-01-01 00:00:00"}},
                      {{"id", "a2"},
                       {"name", "Valve"},
                       {"code", "V-1"},
                       {"tags", "abc"},
                       {"owner", ""},
                       {"alarm", ""},
                       {"parent", ""},
                       {"plant", ""},
                       {"createTime", "2024-05-01 08:00:00"}}});
    PutRecords("m0", {{{"id", "z1"}, {"name", "Plain"}}});
    // Belongs to a1 through tableData and to m1 through tableInfo. The four texts are an object, a
    // list, plain text and an empty text; a2 has no such row on purpose.
    PutRecords("table_record", {{{"id", "t1"},
                                 {"tableData", "a1"},
                                 {"tableInfo", "m1"},
                                 {"device", "{}"},
                                 {"computed", "[1]"},
                                 {"extra", "abc"},
                                 {"blank", ""}}});
    // The people a warning is resolved from. "gone" is left out so that its lookup fails.
    people_->users["u1"] = Doc(R"({"id":"u1","name":"ann"})");
    people_->departments["d1"] = Doc(R"({"id":"d1","name":"plant one"})");
  }

  // Passes a result pointer so that one call yields both forms of the answer. A refusal is not
  // caught here and fails the test.
  json::object Read(std::string_view table, std::string_view id) {
    json::value result;
    const std::string answer = acquire_->GetData(c_, project_, table, id, &result);
    EXPECT_EQ(json::Parse(answer), result);
    return result.as_object();
  }
};

TEST_P(GetDataTest, RecordAnswersItsDerivedKeys) {
  const json::object a1 = Read("m1", "a1");
  EXPECT_EQ(a1.at("_table"), json::value("m1"));
  EXPECT_EQ(a1.at("_label"), json::value("Pump")) << "the first form field listed";
  // The text "b1" gives "p1|b1". The plant list gives "plant|d1" alone, since its second entry has
  // no id to refer to.
  EXPECT_EQ(json::Marshal(a1.at("_parent")), R"(["p1|b1","plant|d1"])");
  EXPECT_EQ(json::Marshal(a1.at("tags")), "[1,2]") << "an array column is decoded";
  EXPECT_EQ(a1.at("owner"), Doc(R"({"id":"u1","name":"ann"})")) << "the relation the read resolved";
  EXPECT_FALSE(a1.contains("createTime")) << "the zero time is left out";
  // "_department" keeps the list as stored, with the entry that has no id; "_departmentInfo" below
  // holds just the entry that has one.
  EXPECT_EQ(json::Marshal(a1.at("_department")), R"({"plant":[{"id":"d1"},{"name":"no id"}]})");
  EXPECT_EQ(json::Marshal(a1.at("_departmentInfo")), R"([{"id":"d1","table":"plant"}])");
  EXPECT_EQ(json::Marshal(a1.at("_deptTableAndField")), R"({"plant":"plant"})");
  EXPECT_EQ(json::Marshal(a1.at("_settings")), R"({"blank":{},"computed":[1],"device":{}})")
      << "JSON feature texts decoded, an empty one an empty object, other texts left out";
}

TEST_P(GetDataTest, WarningPeopleComeFromTheCachesAndAFailureLeavesNull) {
  const json::object alarm = Read("m1", "a1").at("alarm").as_object();
  EXPECT_EQ(alarm.at("confirmUser"), Doc(R"({"id":"u1","name":"ann"})"));
  EXPECT_TRUE(alarm.at("handleUser").is_null()) << "an unreadable user leaves null; the read succeeds";
  EXPECT_EQ(json::Marshal(alarm.at("department")), R"([{"id":"d1","name":"plant one"}])");

  // Added after the first read, because its presence changes how that same record is answered: the
  // list is now ["d1"] and no longer the department document.
  PutModel(Doc(R"({"id":"department","title":"Departments","function":["dataAuth"]})"));
  EXPECT_EQ(json::Marshal(Read("m1", "a1").at("alarm").at("department")), R"(["d1"])")
      << "with a department-type model \"department\" the lists stay as stored";
}

TEST_P(GetDataTest, EmptyAndUndecodableValues) {
  const json::object a2 = Read("m1", "a2");
  EXPECT_EQ(a2.at("tags"), json::value("abc")) << "a text that does not decode stays";
  // A relation holding an empty text still gives a reference: the target id, the bar and nothing
  // after it.
  EXPECT_EQ(json::Marshal(a2.at("_parent")), R"(["p1|","plant|"])") << "empty relation texts";
  EXPECT_EQ(a2.at("_settings"), json::object()) << "no per-asset record";
  EXPECT_TRUE(a2.contains("createTime"));

  // Model m0 has no schema, so there is no label or parent to derive, yet the department members
  // and "_settings" are present and empty.
  const json::object z1 = Read("m0", "z1");
  EXPECT_EQ(z1.at("_table"), json::value("m0"));
  EXPECT_EQ(z1.at("_department"), json::object());
  EXPECT_EQ(z1.at("_departmentInfo"), json::array());
  EXPECT_EQ(z1.at("_deptTableAndField"), json::object());
  EXPECT_EQ(z1.at("_settings"), json::object());
  EXPECT_FALSE(z1.contains("_label"));
  EXPECT_FALSE(z1.contains("_parent"));
}

// The model still marks "name" with listFields, so the label "P-1" shows that showField takes
// precedence; without it the same values give "Pump".
TEST_P(GetDataTest, ShowFieldLabelsTheRecord) {
  json::object model = Doc(kReadPumps);
  model["id"] = "m2";
  model["title"] = "Pumps with labels";  // titles are unique per catalog
  model["showField"] = "code";
  PutModel(model);
  PutRecords("m2", {{{"id", "a1"}, {"name", "Pump"}, {"code", "P-1"}}});
  EXPECT_EQ(Read("m2", "a1").at("_label"), json::value("P-1"));
}

// Three stages refuse in turn: the blank id, the unknown model, then the record read. The null
// result is never written, since each call throws before it answers.
TEST_P(GetDataTest, ModelAndRecordMustExist) {
  const Refusal blank = RefusalOf([&] { acquire_->GetData(c_, project_, "  ", "a1", nullptr); });
  EXPECT_EQ(blank.code, 120010006);
  EXPECT_EQ(blank.status, 400);
  EXPECT_EQ(blank.text, "表id为空");
  const Refusal unknown = RefusalOf([&] { acquire_->GetData(c_, project_, "nope", "a1", nullptr); });
  EXPECT_EQ(unknown.code, 120010007);
  EXPECT_EQ(unknown.text, "表ID nope 不存在");
  EXPECT_EQ(RefusalOf([&] { acquire_->GetData(c_, project_, "m1", "gone", nullptr); }).code, 100030002)
      << "the record read's own failure, not wrapped";
}

TEST(ColumnsOfTest, OneDescriptionPerKeyAndSelectsWithoutRelations) {
  const json::object model = json::Parse(R"({"schema":{"properties":{
      "a":{"type":"string","key":"same","format":"custom","layout":"2006"},
      "b":{"type":"number","key":"same","dbType":"int"},
      "kind":{"type":"array","fieldType":"select","enum1":["a","b",3],"enum_title1":["A","B"],"relate":{"id":"m9"}},
      "who":{"type":"object","relateTo":"User","need":true,"unique":true},
      "rel":{"type":"object","relate":{"id":"m9","fields":[{"key":"f1"},{"key":"f2"}]}},
      "odd":{"type":"array","relateTo":"Elsewhere"},
      "obj":{"type":"object","fieldType":"json"},
      "untyped":{"need":true}}}})").as_object();
  const logic::ColumnMap columns = logic::ColumnsOf(model);
  // Eight properties give six columns: "a" and "b" share the key "same", and "untyped" has no
  // type.
  EXPECT_EQ(columns.size(), 6u) << "two properties with one key leave one; an untyped one none";
  // One property has a layout but no dbType, the other a dbType but no layout. Whichever wins, one
  // of the two members is empty and the sum is 1; a merge of both would give 0.
  EXPECT_EQ(columns.at("same").db_type.empty() + columns.at("same").layout.empty(), 1)
      << "the later of the two, whichever it is";
  const auto& kind = columns.at("kind");
  // The number 3 in the list comes back as the text "3".
  EXPECT_EQ(kind.enum1, (std::vector<std::string>{"a", "b", "3"}));
  EXPECT_EQ(kind.enum_title1, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(kind.relate_to, "") << "a select relates to nothing";
  const auto& who = columns.at("who");
  // The kind name is lowered, and a user relation without a name field of its own shows "name".
  EXPECT_EQ(who.relate_to, "user");
  EXPECT_EQ(who.field_type, "user");
  EXPECT_EQ(who.relate_name, "name");
  EXPECT_TRUE(who.required);
  EXPECT_TRUE(who.unique);
  const auto& rel = columns.at("rel");
  EXPECT_EQ(rel.relate_to, "m9");
  EXPECT_EQ(rel.relate_field, "f2") << "the last field";
  EXPECT_EQ(rel.relate_name, "f1") << "the first field without a relateName";
  // A relateTo outside the known kinds gives no relation, but its lowered name still becomes the
  // field type.
  EXPECT_EQ(columns.at("odd").relate_to, "");
  EXPECT_EQ(columns.at("odd").field_type, "elsewhere");
  EXPECT_EQ(columns.at("obj").special_obj, "json");
}

// TEST_P bodies run only when the suite is instantiated; the plain ColumnsOf test does not depend
// on this.
ACQUISITION_INSTANTIATE(GetDataTest);

}  // namespace
}  // namespace acquisition::testing

// Which property of a model points at departments or users, and the two readers on the
// real record tables.
#include "core/permission/store/store.h"

#include "core/permission/test_support.h"

namespace permission::store {
namespace {

using testing::Doc;

// The text is pasted in as it stands, so a case can pass anything that parses as JSON: an object
// of fields gives a usual model, while [1] gives one whose properties are an array.
json::object Model(const std::string& properties) {
  return Doc(R"({"id":"m","schema":{"properties":)" + properties + "}}");
}

// Each case puts one model to all the finders, so a row also says what a shape must not be taken
// for: the array reference to "org" fills new_field_of_org and both maps but leaves dept and user
// empty.
TEST(TableDataFields, FindersOverOneTable) {
  const DeptTypeSet set = {"org"};
  const struct {
    const char* name;
    std::string properties;
    std::string dept, user, new_field_of_org, new_field_of_other;
    std::string field_map, dept_map;
    bool is_dept_field;  // of the key "f"
  } cases[] = {
      {"object department-tree field", R"({"f":{"type":"object","relateTo":"Department"}})", "f", "", "", "", "{}", "{}",
       false},
      {"array department-tree field", R"({"f":{"type":"array","relateTo":"Department"}})", "f", "", "", "", "{}", "{}",
       false},
      {"user field", R"({"f":{"type":"object","relateTo":"User"}})", "", "f", "", "", "{}", "{}", false},
      {"an array of users is no user field", R"({"f":{"type":"array","relateTo":"User"}})", "", "", "", "", "{}", "{}",
       false},
      {"case matters", R"({"f":{"type":"object","relateTo":"department"},"g":{"type":"Object","relateTo":"User"}})",
       "", "", "", "", "{}", "{}", false},
      {"department-type reference", R"({"f":{"type":"array","relate":{"id":"org"}}})", "", "", "f", "", R"({"f":"org"})",
       R"({"org":"f"})", true},
      {"a reference outside the set", R"({"f":{"type":"array","relate":{"id":"other"}}})", "", "", "", "f", "{}", "{}",
       false},
      {"relate as text or a numeric id", R"({"f":{"type":"array","relate":"org"},"g":{"type":"array","relate":{"id":5}}})",
       "", "", "", "", "{}", "{}", false},
      {"an object reference is no department-type reference", R"({"f":{"type":"object","relate":{"id":"org"}}})", "", "",
       "", "", "{}", "{}", false},
      {"properties that are no document", R"([1])", "", "", "", "", "{}", "{}", false},
  };
  // Renders a map as JSON text so that expected maps can stand in the table as strings; std::map
  // walks its keys in order, which keeps the text repeatable.
  auto text = [](const std::map<std::string, std::string>& m) {
    json::object o;
    for (const auto& [k, v] : m) o[k] = v;
    return json::Marshal(o);
  };
  for (const auto& tc : cases) {
    const json::object model = Model(tc.properties);
    EXPECT_EQ(TableData::GetTableDeptField(model), tc.dept) << tc.name;
    EXPECT_EQ(TableData::GetTableUserField(model), tc.user) << tc.name;
    EXPECT_EQ(TableData::GetNewTableDeptField(model, "org"), tc.new_field_of_org) << tc.name;
    // "other" is not in `set`, but this finder goes by the id it is given. The case outside the
    // set therefore finds "f" here while both maps, which are built from the set, stay empty.
    EXPECT_EQ(TableData::GetNewTableDeptField(model, "other"), tc.new_field_of_other) << tc.name;
    EXPECT_EQ(text(TableData::GetNewTableDeptFieldMap(model, set)), tc.field_map) << tc.name;
    EXPECT_EQ(text(TableData::GetNewDeptIDTableDeptFieldMap(model, set)), tc.dept_map) << tc.name;
    EXPECT_EQ(TableData::IsTableDeptField(model, "f", set), tc.is_dept_field) << tc.name;
  }
  // A model without a schema has to give empty results rather than an exception.
  const json::object no_schema = Doc(R"({"id":"m"})");
  EXPECT_EQ(TableData::GetTableDeptField(no_schema), "");
  EXPECT_TRUE(TableData::GetNewTableDeptFieldMap(no_schema, set).empty());
}

class TableDataReadersTest : public db::testing::EngineTest {};

TEST_P(TableDataReadersTest, DistinctDepartmentsAndUsersOfRecords) {
  client_->CreateDB(project_);
  // The records below take the address of this descriptor, so it must outlive them.
  static const entity::TableDesc desc = testing::TextTable("m", {"id", "dept", "owner"});
  std::vector<db::Record> rows;
  // The rows cover three edges: d1 and u1 occur twice, r4 has a null department, and r5 is left
  // out of `ids`, so d9 and u9 must not show up.
  for (const auto& [id, dept, owner] : std::vector<std::tuple<std::string, entity::Value, std::string>>{
           {"r1", std::string("d1"), "u1"}, {"r2", std::string("d2"), "u2"}, {"r3", std::string("d1"), "u1"},
           {"r4", entity::Value(), "u3"}, {"r5", std::string("d9"), "u9"}}) {
    entity::Row r;
    r.Set("id", id);
    r.Set("dept", dept);
    r.Set("owner", owner);
    rows.push_back({r, &desc});
  }
  client_->Save(c_, project_, "m", &rows);
  TableData store(client_);
  const json::array ids = json::Parse(R"(["r1","r2","r3","r4"])").as_array();
  const json::object object_fields =
      Model(R"({"dept":{"type":"object","relateTo":"Department"},"owner":{"type":"object","relateTo":"User"}})");
  EXPECT_EQ(store.QueryTableDataDept(c_, project_, ids, object_fields), (testing::Ids{"d1", "d2"}));
  EXPECT_EQ(store.QueryTableDataUser(c_, project_, ids, object_fields), (testing::Ids{"u1", "u2", "u3"}));
  // The finder accepts an array department field, as the test above shows, yet for these rows,
  // whose dept column holds plain text, the reader is expected to give no ids.
  EXPECT_EQ(store.QueryTableDataDept(c_, project_, ids, Model(R"({"dept":{"type":"array","relateTo":"Department"}})")),
            testing::Ids{});
  // With no schema there is no department field to read, so the answer is empty.
  EXPECT_EQ(store.QueryTableDataDept(c_, project_, ids, Doc(R"({"id":"missing"})")), testing::Ids{});
}

TABLE_DATA_ON_SQLITE_AND_POSTGRES(TableDataReadersTest);

}  // namespace
}  // namespace permission::store

// Node filters from storage and from the cache, and department and user scoping, on real
// record tables: a model "device" whose field "dept" points at the built-in departments.
#include "core/permission/test_support.h"

namespace permission::testing {
namespace {

using logic::NodeFilter;
using logic::ToJson;

// Compares filters as JSON text, so the expected strings pin the order of entries and ids as well
// as the type of an id: 7 and "7" print differently.
std::string Text(const NodeFilter& f) { return json::Marshal(ToJson(f)); }

// Fixture for four devices and four built-in departments, d1 to d4. Each test adds its own users
// through Linked, since what a user may see depends on the departments linked and on the settings
// stored with the user.
class NodeFilterTest : public PermissionTest {
 protected:
  void SetUp() override {
    PermissionTest::SetUp();
    // The base setup can leave logic_ unset; the tables are then not filled.
    if (!logic_) return;
    LoadFixture();
    // The relateTo of "dept" is what subjects "device" to department filtering. Without it the
    // model would be granted whole, as "asset" and "org" are in the cases below.
    SaveTexts("table", ModelTable(),
              {{{"id", "device"}, {"title", "设备"}, {"function", R"(["device"])"},
                {"schema", R"({"properties":{"dept":{"type":"object","relateTo":"Department"}}})"}}});
    static const entity::TableDesc device = TextTable("device", {"id", "name", "dept"});
    std::vector<entity::Row> rows;
    // One device for each state of "dept": dev1 in d1, dev2 with an empty text, "7" with a null,
    // dev3 in d2. The empty text and the null must both count as having no department, which is
    // why dev2 and "7" turn up together in the expected lists. The id "7" is a text that looks
    // like a number, to be told apart from the number 7.
    for (const auto& [id, dept] : std::vector<std::pair<std::string, entity::Value>>{
             {"dev1", std::string("d1")}, {"dev2", std::string("")}, {"7", entity::Value()}, {"dev3", std::string("d2")}}) {
      entity::Row r;
      r.Set("id", id);
      r.Set("name", id);
      r.Set("dept", dept);
      rows.push_back(r);
    }
    SaveRows("device", device, rows);
    // The device range finds dev1 by name. The asset entry selects no record and yields no entry
    // of its own: user uA still gets "asset" whole, and the scoping test expects only a device
    // entry from d1.
    Dept("d1", "", R"([{"table":{"id":"device"},"selectType":"范围定义","query":{"filter":{"name":"dev1"}}},)"
                   R"({"table":{"id":"asset"},"selectType":"记录选择","selectRecord":[]}])");
    // A child of d1 without settings. It shows that a user linked to d1 alone also gets d2 as a
    // department, while dev3, which sits in d2, stays out of that user's filter.
    Dept("d2", "d1", "[]");
    // The "$or" here is a text and not a list, so the range has no usable condition. It must not
    // turn into a range over every device.
    Dept("d3", "", R"([{"table":{"id":"device"},"selectType":"范围定义","query":{"filter":{"$or":"x"}}}])");
    Dept("d4", "", R"([{"table":{"id":"device"},"selectType":"记录选择","selectRecord":[{"id":"dev3"}]}])");
  }

  // Stores a department through its schema, so that the row has the form the code under test
  // reads. The parent is written as a document with an id, and only when there is one;
  // data_setting must be valid JSON.
  void Dept(const std::string& id, const std::string& parent, const std::string& data_setting) {
    json::object doc{{"id", id}, {"name", id}, {"dataSetting", json::Parse(data_setting)}};
    if (!parent.empty()) doc["parent"] = json::object{{"id", parent}};
    SaveRows("dept", entity::DeptSchema().Table(), {entity::DeptSchema().ToEntity(doc)});
  }
  // Creates a user and one link row for each department. The extra columns carry the user's own
  // settings as JSON text. With no departments no link row is written, which is the state uC and
  // uF need.
  void Linked(const std::string& user, const std::vector<std::string>& depts,
              const std::vector<std::pair<std::string, entity::Value>>& extra = {}) {
    User({user, {}, {}, ""}, extra);
    std::vector<entity::Row> links;
    for (const auto& d : depts) {
      entity::Row l = entity::UserDept().NewRow();
      l.Set("userId", user);
      l.Set("departmentId", d);
      l.Set("tableId", std::string(""));
      links.push_back(l);
    }
    if (!links.empty()) SaveRows("user_dept", entity::UserDept().Table(), links);
  }
};

// None of these users has a login context built first, so their filters are computed from the
// stored tables. The expected ids come in a fixed order: those selected by settings, then the
// devices without a department; the models granted whole follow as entries of their own.
TEST_P(NodeFilterTest, StoragePathWhenNothingIsCached) {
  // The id is the number 7, which equals no stored device id. It has to come through unchanged,
  // beside the text "7" that the completion adds.
  const std::string own_number = R"([{"table":{"id":"device"},"selectType":"记录选择","selectRecord":[{"id":7}]}])";
  Linked("uA", {"d1"});
  Linked("uB", {"d3"});
  Linked("uC", {}, {{"tableDataSetting", own_number}});
  Linked("uD", {"d1", "d4"});
  // With onlyNode set, the result is just what the user's own settings name: uE loses both the
  // device range of d1 and the whole grant of "org", and uF, with no settings, gets an empty list.
  Linked("uE", {"d1"}, {{"onlyNode", true}, {"tableSetting", std::string(R"([{"id":"asset","title":"资产"}])")}});
  Linked("uF", {}, {{"onlyNode", true}});
  // Models without a field into the built-in departments are granted whole.
  const std::string wholes = R"({"all":true,"data":null,"tableId":"asset"},{"all":true,"data":null,"tableId":"org"})";
  const struct {
    const char* user;
    std::string filter;
  } cases[] = {
      // The range selects dev1; the completion adds the devices without a department.
      {"uA", R"([{"all":false,"data":["dev1","dev2","7"],"tableId":"device"},)" + wholes + "]"},
      // A range whose stored query would translate to nothing selects nothing of its own.
      {"uB", R"([{"all":false,"data":["dev2","7"],"tableId":"device"},)" + wholes + "]"},
      // The user's own entry stays, and the number 7 and the text "7" stay apart.
      {"uC", R"([{"all":false,"data":[7,"dev2","7"],"tableId":"device"},)" + wholes + "]"},
      // Two departments on one model.
      {"uD", R"([{"all":false,"data":["dev1","dev3","dev2","7"],"tableId":"device"},)" + wholes + "]"},
      {"uE", R"([{"all":true,"data":null,"tableId":"asset"}])"},
      {"uF", "[]"},
  };
  // For uD the departments d1 and d4 give dev1 and dev3, merged into one device entry in link
  // order; dev2 and "7" are then appended. The scoping functions tested further down keep such
  // entries apart.
  for (const auto& tc : cases) {
    EXPECT_EQ(Text(logic_->GetFilterIDs(c_, project_, tc.user)), tc.filter) << tc.user;
  }
  // An unknown user is an error with its own code, not an empty filter.
  EXPECT_EQ(CodeOf([&] { logic_->GetFilterIDsOld(c_, project_, "nobody"); }), 100030002);

  // The departments are widened to those below d1, but the filter is the same as the one computed
  // without them.
  logic::FilterWithDept with = logic_->GetFilterIDsWithDept(c_, project_, "uA");
  EXPECT_EQ(with.departments, (Ids{"d1", "d2"}));
  EXPECT_EQ(Text(with.filter), Text(logic_->GetFilterIDsOld(c_, project_, "uA")));
  // The same user uC did get entries from GetFilterIDs above, so the two calls differ for users
  // without links.
  logic::FilterWithDept without = logic_->GetFilterIDsWithDept(c_, project_, "uC");
  EXPECT_TRUE(without.departments.empty());
  EXPECT_TRUE(without.filter.empty()) << "no department links: nothing, own settings included";

  logic::NodeFilter analysed;
  json::value dropped = json::Parse(R"([{"table":{"id":"device"},"selectType":"范围定义","query":{"filter":{"$or":"x"}}}])");
  logic_->AnalyzeFilterDataSettingOld(c_, project_, &dropped, &analysed);
  // The unusable range still leaves a device entry, with all false and no data. That keeps
  // "device" restricted: uB above ends with only the devices that have no department, not with the
  // whole model.
  EXPECT_EQ(Text(analysed), R"([{"all":false,"data":null,"tableId":"device"}])");
}

TEST_P(NodeFilterTest, CachedNodeFilter) {
  // Has to run before ContextOf, which builds the login context that the later calls read.
  EXPECT_TRUE(logic_->GetFilterIDsWithDeptV2(c_, project_, "u_role").departments.empty()) << "never logged in";
  json::object info = ContextOf("u_role");
  // Compared with the context's own "nodeInUser", so the test checks that the cached value is
  // handed through and does not depend on its content.
  EXPECT_EQ(Text(logic_->GetFilterIDs(c_, project_, "u_role")), json::Marshal(info.at("nodeInUser")));
  logic::FilterWithDeptMap v2 = logic_->GetFilterIDsWithDeptV2(c_, project_, "u_role");
  EXPECT_EQ(v2.departments.at("org"), (Ids{"o1", "o2"}));
  EXPECT_EQ(Text(v2.filter), json::Marshal(info.at("nodeInUser")));
  // A cached login without these two fields must give empty lists, not an error.
  info.erase("nodeInUser");
  info.erase("warnFilter");
  cache_->SetLogin(c_, project_, "u_role", info);
  EXPECT_EQ(Text(logic_->GetFilterIDs(c_, project_, "u_role")), "[]");
  EXPECT_EQ(Text(logic_->GetWarningFilterIDs(c_, project_, "u_role")), "[]");
}

// A warning group narrows the user's node filter. For uW the node filter holds dev1, dev2 and "7",
// and g1 selects dev2 and dev3, so only dev2 is left. "asset" and "org", granted whole before,
// drop out because g1 has no entry for them.
TEST_P(NodeFilterTest, WarningFilterFromStorage) {
  entity::Row setting = entity::SettingSchema().ToEntity(Doc(
      R"({"id":"s1","warning":{"warningfilter":[{"id":"g1","tableDataSetting":[{"table":{"id":"device"},)"
      R"("selectRecord":[{"id":"dev2"},{"id":"dev3"}]}]},{"id":"g2","tableDataSetting":[{"table":{"id":"device"},"selectRecord":[]}]}]}})"));
  SaveRows("setting", entity::SettingSchema().Table(), {setting});
  Linked("uW", {"d1"}, {{"warningFilter", std::string(R"([{"id":"g1"}])")}});
  Linked("uG", {"d1"}, {{"warningFilter", std::string(R"([{"id":"g2"}])")}});
  Linked("uN", {"d1"});
  EXPECT_EQ(Text(logic_->GetWarningFilterIDs(c_, project_, "uW")), R"([{"all":false,"data":["dev2"],"tableId":"device"}])");
  EXPECT_EQ(Text(logic_->GetWarningFilterIDs(c_, project_, "uG")), "[]") << "a matched group narrows to nothing";
  // A user with no warning group keeps the full node filter, unlike uG, whose group exists but
  // selects nothing.
  EXPECT_EQ(Text(logic_->GetWarningFilterIDs(c_, project_, "uN")), Text(logic_->GetFilterIDsOld(c_, project_, "uN")));
}

// Scoping lists what departments or users manage, without adding devices that have no department
// or models granted whole by default.
TEST_P(NodeFilterTest, DepartmentAndUserScoping) {
  SaveTexts("org", OrgTable(),
            {{{"id", "o4"}, {"name", "o4"}, {"tableSetting", R"([{"id":"asset"}])"},
              {"tableDataSetting", R"([{"table":{"id":"device"},"selectRecord":[{"id":"dev1"},{"id":7}]},)"
                                   R"({"table":{"id":"device"},"selectType":"范围定义","selectRecord":[],"query":{"filter":{"name":"dev2"}}}])"}},
             {{"id", "o5"}, {"name", "o5"}, {"tableSetting", R"([{"id":"asset"}])"}}});
  const json::array depts = json::Parse(R"(["o4","o5","o1","missing"])").as_array();
  // "asset" appears twice because o4 and o5 each contribute an entry. The second device entry of
  // o4, a range with an empty selectRecord, adds nothing even though its query names dev2. o1 adds
  // no entry, and the unknown id is passed over without an error.
  EXPECT_EQ(Text(logic_->QueryTableDataDeptByDept(c_, project_, "org", depts)),
            R"([{"all":true,"data":null,"tableId":"asset"},{"all":false,"data":["dev1",7],"tableId":"device"},)"
            R"({"all":true,"data":null,"tableId":"asset"}])");
  const json::array builtin = json::Parse(R"(["d1","d4"])").as_array();
  // For built-in departments the range query is run, so d1 gives dev1. The two device entries stay
  // separate.
  EXPECT_EQ(Text(logic_->QueryTableDataDeptByDept(c_, project_, "", builtin)),
            R"([{"all":false,"data":["dev1"],"tableId":"device"},{"all":false,"data":["dev3"],"tableId":"device"}])");
  EXPECT_EQ(Text(logic_->QueryTableDataDeptByDept(c_, project_, "", builtin)),
            Text(logic_->QueryTableDataDeptByDeptOld(c_, project_, builtin)));
  Linked("uS", {}, {{"tableSetting", std::string(R"([{"id":"device","title":"设备"}])")}});
  // Only uS contributes; u_role adds no entry.
  EXPECT_EQ(Text(logic_->QueryTableDataUserByUser(c_, project_, {"u_role", "uS"})),
            R"([{"all":true,"data":null,"tableId":"device"}])");
}

TABLE_DATA_ON_SQLITE_AND_POSTGRES(NodeFilterTest);

}  // namespace
}  // namespace permission::testing

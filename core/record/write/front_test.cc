// The record writes over HTTP on every engine, with the service's own modules, real Redis
// and the test broker: what a create and an update store, answer and announce.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <regex>

#include "core/app/testing/record_write_front_test_support.h"
#include "core/record/write/logic.h"

namespace record::write {
namespace {

using testing::Doc;

constexpr const char* kKinds = R"({"id":"kinds","title":"Kinds","schema":{"properties":{
    "name":{"type":"string"},
    "ratio":{"type":"number","dbType":"Double","metricStore":true},
    "count":{"type":"number","dbType":"int"},
    "plain":{"type":"number"},
    "on":{"type":"boolean"},
    "conf":{"type":"object"},
    "list":{"type":"array"},
    "bin":{"type":"string","dbType":"bytes"},
    "day":{"type":"string","format":"date"},
    "at":{"type":"string","format":"datetime"},
    "made":{"type":"string","createForm":"autoCreate"},
    "code":{"type":"string","unique":true,"title":"编码"},
    "site":{"type":"object","relate":{"id":"sites"}},
    "tags":{"type":"array","relate":{"id":"tags"}},
    "sn":{"type":"string","config":"编号","serialRules":[{"type":"text","text":"K-"},
          {"type":"num","num":{"orderType":"linear","bitNum":3,"startNum":1,"stepNum":1}}]}}}})";

constexpr const char* kPumps = R"({"id":"pumps","title":"Pumps","function":["device"],
    "schema":{"properties":{"name":{"type":"string"},"level":{"type":"number"}}}})";

// A device model whose own data points break the rules: two points share an id.
constexpr const char* kBrokenPumps = R"({"id":"brokenpumps","title":"Broken","function":["device"],
    "device":{"tags":[{"id":"t1","name":"A"},{"id":"t1","name":"B"}]},
    "schema":{"properties":{"name":{"type":"string"}}}})";

class RecordFrontTest : public testing::FrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    SaveModel(Doc(kKinds));
    SaveModel(Doc(kPumps));
    SaveModel(Doc(kBrokenPumps));
    // The model writes keep a feature's settings as JSON text in a column of its name.
    const entity::TableDesc features = db::testing::TextTable("table", {"id", "device"});
    client_->UpdateTable(c_, project_, "table", features);
    entity::Row broken;
    broken.Set("device", json::Marshal(Doc(kBrokenPumps).at("device")));
    client_->UpdateByID(c_, project_, "table", db::Param("brokenpumps"), db::Record{broken, nullptr});
    SaveUser(kRoot);
  }
  std::string Create(const std::string& model, const std::string& body, const std::string& user = kRoot) {
    auto r = Call("POST", "/core/t/" + model + "/d", body, user);
    EXPECT_EQ(r.status, 200) << r.body;
    auto v = json::Parse(r.body);
    return v.is_object() && v.as_object().contains("InsertedID") ? std::string(v.as_object().at("InsertedID").as_string())
                                                                 : std::string();
  }
};

TEST_P(RecordFrontTest, CreateStoresTheTypedRowOfEveryKind) {
  const std::string id = Create("kinds", R"({"na me":"Alpha","ratio":"2.5","count":"7","plain":3,"on":true,
      "conf":{"b":1,"a":"<&>"},"list":[2,1],"bin":"hex__0a0b","day":"2024-03-05","at":"2024-03-05 08:09:10",
      "site":{"id":"s1"},"tags":[{"id":"t1"},{"id":"t2"}],"code":"c-1"})");
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{24}"))) << id;
  const json::object stored = Stored("kinds", id);
  const struct {
    const char* key;
    json::value want;
  } cases[] = {
      {"name", "Alpha"},  // the key lost its blank
      {"ratio", 2.5},
      {"count", 7},
      {"plain", 3},
      {"on", true},
      {"conf", R"({"a":"\u003c\u0026\u003e","b":1})"},
      {"list", "[2,1]"},
      {"site", "s1"},
      {"tags", R"(["t1","t2"])"},
      {"code", "c-1"},
      {"sn", "K-001"},
      {"creator", kRoot},
  };
  for (const auto& c : cases) EXPECT_EQ(stored.at(c.key), c.want) << c.key;
  EXPECT_EQ(stored.at("bin"), json::Parse("[10,11]")) << "hex__ texts are bytes";
  EXPECT_TRUE(stored.at("day").as_string().starts_with("2024-03-05T00:00:00"));
  EXPECT_TRUE(stored.at("at").as_string().starts_with("2024-03-05T08:09:10"));
  EXPECT_FALSE(stored.at("made").as_string().empty()) << "filled when the row is inserted";
  EXPECT_EQ(Rows("table_record_schema", {{"tableDataId", id}}).size(), 3u) << "one link per parent record";
  EXPECT_EQ(Rows("table_record", {{"tableData", id}}).size(), 1u) << "the per-asset row";

  // A numeric id is cut to its whole part; the next serial number follows the count.
  EXPECT_EQ(Create("kinds", R"({"id":12.9,"name":"B"})"), "12");
  EXPECT_EQ(Stored("kinds", "12").at("sn"), json::value("K-002"));
}

TEST_P(RecordFrontTest, CreateRefusesWithItsCodes) {
  Create("kinds", R"({"id":"taken","code":"c-1"})");
  Create("pumps", R"({"id":"p1","name":"P1"})");
  const struct {
    const char* model;
    const char* body;
    int64_t code;
  } cases[] = {
      {"nomodel", R"({"name":"x"})", 120010007},
      {"kinds", R"({"id":"taken"})", 120010005},
      {"kinds", R"({"id":"", "name":"x"})", 120010004},
      {"pumps", R"({"id":"p2"})", 120010002},
      {"pumps", R"({"id":"p2","name":"P1"})", 120010003},
      {"pumps", R"({"id":"p1","name":"P1"})", 120010005},  // a taken id before a taken name
      {"pumps", R"({"id":"p1","name":"P2"})", 120010005},
      {"pumps", R"({"id":"p1"})", 120010005},
      {"pumps", R"({"id":"p2","name":" "})", 120010002},
      {"pumps", R"({"id":" ","name":"P1"})", 120010004},
      {"pumps", R"({"id":"a/b","name":"P9"})", 120210002},
      {"kinds", R"({"ratio":"abc"})", 120210012},
      // Texts that convert to no finite number: a column would keep ±Inf or null.
      {"kinds", R"({"ratio":"Infinity"})", 120210012},
      {"kinds", R"({"ratio":"-inf"})", 120210012},
      {"kinds", R"({"ratio":"NaN"})", 120210012},
      {"kinds", R"({"ratio":"1e400"})", 120210012},
      {"kinds", R"({"count":"Infinity"})", 120210013},
      {"kinds", R"({"count":"NaN"})", 120210013},
      // Whole numbers beyond 64 bits fit no integer column.
      {"kinds", R"({"count":9223372036854775808})", 120210013},
      {"kinds", R"({"plain":9223372036854775808})", 120210012},
      {"kinds", R"({"count":"1.5"})", 120210013},
      {"kinds", R"({"plain":1.5})", 120200015},
      {"kinds", R"({"on":"true"})", 120200015},
      {"kinds", R"({"day":"someday"})", 120050006},
      {"kinds", R"({"site":{"name":"no id"}})", 120210014},
      {"kinds", R"({"code":"c-1"})", 120010008},
      {"brokenpumps", R"({"id":"b1","name":"B1"})", 400},  // the model's own points fail their check
  };
  for (const auto& c : cases) {
    auto r = Call("POST", std::string("/core/t/") + c.model + "/d", c.body);
    EXPECT_EQ(r.status, 400) << c.body << " " << r.body;
    EXPECT_EQ(CodeIn(r), c.code) << c.body << " " << r.body;
  }
  // A batch refuses them as the single create does, storing none of its records.
  for (const char* ratio : {"Infinity", "NaN"}) {
    auto r = Call("POST", "/core/t/kinds/d/many", std::string(R"([{"ratio":1},{"ratio":")") + ratio + "\"}]");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(CodeIn(r), 120210012) << r.body;
  }
  EXPECT_EQ(Rows("kinds").size(), 1u) << "nothing refused was stored";
  EXPECT_EQ(Rows("pumps").size(), 1u);
  EXPECT_TRUE(Rows("brokenpumps").empty());

  // Whole numbers that fit 64 bits are kept exactly, from the body (a number or a text) to
  // the column and back.
  const std::string exact =
      Create("kinds", R"({"plain":9223372036854775807,"count":"-9223372036854775808","ratio":3})");
  const auto stored = Rows("kinds", {{"id", exact}});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].at("plain"), json::value(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(stored[0].at("count"), json::value(std::numeric_limits<int64_t>::min()));
  const auto read = Call("GET", "/core/t/kinds/d/" + exact, "");
  EXPECT_NE(read.body.find("\"plain\":9223372036854775807"), std::string::npos) << read.body;

  // A device record with Han characters, digits, "-", ":" and brackets is welcome.
  EXPECT_EQ(Create("pumps", R"x({"id":"泵-1:(a)","name":"P3"})x"), "泵-1:(a)");
  EXPECT_EQ(Rows("table_data_focus", {{"tableDataId", "泵-1:(a)"}}).size(), 1u);
}

TEST_P(RecordFrontTest, CreateAnnouncesAfterTheCommitAndStartsTwoFlows) {
  broker_.Take();
  const std::string id = Create("kinds", R"({"name":"A","ratio":1.5})");
  EXPECT_EQ(Kinds(broker_.Take()), (std::vector<std::string>{"data", "logHandle", "tabledata"}));
  auto flows = flows_->Take(2);
  ASSERT_EQ(flows.size(), 2u);
  EXPECT_EQ(flows[0].event_type + "|" + flows[1].event_type, "工作表记录增加|新增或更新记录时");
  EXPECT_EQ(flows[0].operation, "add");
  EXPECT_EQ(flows[0].event.at("id"), json::value(id));
  EXPECT_EQ(flows[0].event.at("_table"), json::value("kinds"));

  // Between services: no log and no record message, the flows all the same.
  logic::InputParam service{project_, "", kRoot, "service", "kinds", "", Doc(R"({"id":"svc","name":"B"})")};
  graph_->Use<logic::Records>()->Create(c_, service);
  EXPECT_TRUE(Kinds(broker_.Take()).empty());
  EXPECT_EQ(flows_->Take(2).size(), 2u);

  // A refused write announces nothing, the metric value included.
  Call("POST", "/core/t/kinds/d", R"({"ratio":2.5,"plain":0.5})");
  EXPECT_TRUE(Kinds(broker_.Take()).empty());
}

TEST_P(RecordFrontTest, UpdateChangesOnlyWhatItCarries) {
  const std::string id =
      Create("kinds", R"({"name":"A","count":5,"on":true,"ratio":2.5,"site":"s1","code":"c-1"})");
  broker_.Take();
  flows_->Take(2);
  auto r = Call("PATCH", "/core/t/kinds/d/" + id, R"({"count":0,"on":false,"ratio":null,"modifyTime":"soon"})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"status":"OK"})");
  json::object stored = Stored("kinds", id);
  EXPECT_EQ(stored.at("name"), json::value("A")) << "fields it does not carry stay";
  EXPECT_EQ(stored.at("count"), json::value(0));
  EXPECT_EQ(stored.at("on"), json::value(false));
  EXPECT_TRUE(stored.at("ratio").is_null()) << "a null stays no value, never a 0: " << stored.at("ratio");
  EXPECT_EQ(Rows("table_record_schema", {{"tableDataId", id}}).size(), 1u) << "no parent field: links stay";
  // The metric value after the commit, the log with its record message, the change.
  EXPECT_EQ(Kinds(broker_.Take()), (std::vector<std::string>{"data", "logHandle", "tabledata", "data"}));
  auto flows = flows_->Take(2);
  ASSERT_EQ(flows.size(), 2u);
  EXPECT_EQ(flows[0].event_type, "工作表记录修改");
  EXPECT_EQ(flows[0].event.at("name"), json::value("A")) << "the flow data is completed from the stored record";

  // An empty parent text removes the link; an id that holds "many" is an id.
  Call("PATCH", "/core/t/kinds/d/" + id, R"({"site":""})");
  EXPECT_TRUE(Rows("table_record_schema", {{"tableDataId", id}}).empty());
  Create("kinds", R"({"id":"germany","name":"G"})");
  EXPECT_EQ(Call("PATCH", "/core/t/kinds/d/germany", R"({"name":"G2"})").status, 200);
  EXPECT_EQ(Stored("kinds", "germany").at("name"), json::value("G2"));

  // A unique value another record holds is refused; the record's own is not.
  Create("kinds", R"({"id":"other","code":"c-2"})");
  EXPECT_EQ(CodeIn(Call("PATCH", "/core/t/kinds/d/" + id, R"({"code":"c-2"})")), 120010008);
  EXPECT_EQ(Call("PATCH", "/core/t/kinds/d/" + id, R"({"code":"c-1"})").status, 200);

  // Between services: the record is written, no log and no flow.
  ASSERT_TRUE(graph_->background->WaitIdle(std::chrono::seconds(30))) << "the earlier writes' flows";
  broker_.Take();
  flows_->Take(0);
  logic::InputParam service{project_, "", kRoot, "service", "kinds", id, Doc(R"({"name":"S"})")};
  graph_->Use<logic::Records>()->Update(c_, service);
  EXPECT_EQ(Stored("kinds", id).at("name"), json::value("S"));
  EXPECT_EQ(Kinds(broker_.Take()), (std::vector<std::string>{"data"})) << "the custom change message only";
  EXPECT_TRUE(flows_->Take(0).empty());

  // Device settings, after the model check, are refused while no consumer of their queue runs.
  EXPECT_EQ(CodeIn(Call("PATCH", "/core/t/nomodel/d/x", R"({"device.settings.a":1})")), 120010007);
  EXPECT_EQ(Call("PATCH", "/core/t/kinds/d/" + id, R"({"device.settings.a":1})").status, 501);
}

TEST_P(RecordFrontTest, UpdateOnlyInsideTheEditScope) {
  SaveModel(Doc(R"({"id":"owned","title":"Owned","creator":{"id":"root"},"schema":{"properties":{"name":{"type":"string"}}},
      "permission":{"view":{"permissionLimit":["self"]},"edit":{"permissionLimit":["self"]}}})"));
  SaveUser("admin", true);
  SaveUser("u1");
  SaveUser("u2");
  Create("owned", R"({"id":"mine","name":"A","creator":"u1"})");
  Create("owned", R"({"id":"theirs","name":"B","creator":"u2"})");
  Create("kinds", R"({"id":"open","name":"C"})");
  SaveModel(Doc(R"({"id":"units","title":"Units","function":["dataAuth"],"schema":{"properties":{"name":{"type":"string"}}}})"));
  Create("units", R"({"id":"d1","name":"D1"})");
  Create("units", R"({"id":"d2","name":"D2"})");
  // Node filters and departments as the login contexts hold them.
  const auto login = [&](const std::string& user, const std::string& info) {
    graph_->redis->HSet(project_ + ":loginInfo", {{user, R"({"id":")" + user + R"(","roles":[],)" + info + "}"}});
  };
  for (const char* u : {"n_other", "n_open", "d_one", "d_none"}) SaveUser(u);
  login("n_other", R"("department":{},"nodeInUser":[{"tableId":"kinds","data":["elsewhere"],"all":false}])");
  login("n_open", R"("department":{},"nodeInUser":[{"tableId":"kinds","data":["open"],"all":false}])");
  login("d_one", R"("department":{},"departmentIDList":{"units":["d1"]},"nodeInUser":[])");
  login("d_none", R"("department":{},"departmentIDList":{},"nodeInUser":[])");
  flows_->Take(10);
  broker_.Take();
  const struct {
    const char* user;
    const char* path;
    long status;
  } cases[] = {
      {kRoot, "owned/d/theirs", 200},
      {"admin", "owned/d/theirs", 200},
      {"u1", "owned/d/mine", 200},   // "self" as creator
      {"u1", "owned/d/theirs", 401},  // "self", another's record
      {"u1", "kinds/d/open", 200},    // a model without an edit entry
      {"n_other", "kinds/d/open", 401},  // a node filter without the record
      {"n_open", "kinds/d/open", 200},   // a node filter listing it
      {"d_one", "units/d/d1", 200},      // a department-type model: the caller's own department
      {"d_one", "units/d/d2", 401},      // another department
      {"d_none", "units/d/d1", 401},     // no department of the model at all
  };
  for (const auto& c : cases) {
    auto r = Call("PATCH", std::string("/core/t/") + c.path, std::string(R"({"name":")") + c.user + "\"}", c.user);
    EXPECT_EQ(r.status, c.status) << c.user << " " << c.path << " " << r.body;
  }
  EXPECT_EQ(Stored("owned", "theirs").at("name"), json::value("admin")) << "the refused callers wrote nothing";
  EXPECT_EQ(Stored("units", "d2").at("name"), json::value("D2"));
  EXPECT_EQ(Stored("kinds", "open").at("name"), json::value("n_open"));
  flows_->Take(12);
  // The refused ones sent nothing either: each accepted write its log, record and change messages.
  const auto kinds = Kinds(broker_.Take());
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "logHandle"), 6) << ::testing::PrintToString(kinds);
}

TEST_P(RecordFrontTest, DepartmentLinksOfNewRecordsAndDepartments) {
  SaveModel(Doc(R"({"id":"org","title":"Org","function":["dataAuth"],"schema":{"properties":{
      "name":{"type":"string"},"tableSetting":{"type":"array"},"tableDataSetting":{"type":"array"},
      "users":{"type":"array"}}}})"));
  SaveModel(Doc(R"({"id":"assets","title":"Assets","schema":{"properties":{
      "name":{"type":"string"},"depts":{"type":"array","relate":{"id":"org"}}}}})"));
  SaveUser("u1");
  const std::string other = R"([{"table":{"id":"other","title":"O"},"selectRecord":[]}])";
  Create("org", R"({"id":"d1","name":"D1"})");                                   // a first assignment
  Create("org", R"({"id":"d2","name":"D2","tableSetting":[{"id":"assets"}]})");  // grants the model whole
  Create("org", R"({"id":"d3","name":"D3","tableDataSetting":)" + other + "}");  // grants another model
  Create("org", R"({"id":"d5","name":"D5"})");                                   // not named
  Create("assets", R"({"id":"a1","name":"A1","depts":[{"id":"d1"},"d2","d3"]})");
  const std::string a1 = R"({"table":{"id":"assets","title":"Assets"},"selectRecord":[{"id":"a1","name":"A1"}]})";
  const struct {
    const char* dept;
    std::string want;
  } cases[] = {
      {"d1", "[" + a1 + "]"},
      {"d2", ""},
      {"d3", other.substr(0, other.size() - 1) + "," + a1 + "]"},
      {"d5", ""},
  };
  for (const auto& c : cases) {
    const json::object dept = Stored("org", c.dept);
    const json::value* got = dept.if_contains("tableDataSetting");
    const std::string text = got && got->is_string() ? std::string(got->as_string()) : std::string();
    if (c.want.empty()) {
      EXPECT_EQ(text, "") << c.dept;
    } else {
      EXPECT_EQ(json::Parse(text), json::Parse(c.want)) << c.dept << " " << text;
    }
  }

  // A new department granting the model whole enters every record's department field, and
  // its users get their links and the caller a fresh login context.
  Create("assets", R"({"id":"a2","name":"A2"})");
  graph_->redis->Del({project_ + ":loginInfo"});
  Create("org", R"({"id":"d4","name":"D4","tableSetting":[{"id":"assets"}],"users":[{"id":"u1"}]})");
  EXPECT_EQ(Stored("assets", "a1").at("depts"), json::value(R"(["d1","d2","d3","d4"])"));
  EXPECT_EQ(Stored("assets", "a2").at("depts"), json::value(R"(["d4"])"));
  auto links = Rows("user_dept", {{"departmentId", "d4"}});
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].at("userId"), json::value("u1"));
  EXPECT_EQ(links[0].at("tableId"), json::value("org"));
  EXPECT_TRUE(graph_->redis->HGet(project_ + ":loginInfo", kRoot).has_value()) << "the caller's context rebuilt";

  // A record that loses d1 and gains d5 (an id text): d1's entry goes, d5 gains one, d3
  // keeps what it had.
  ASSERT_EQ(Call("PATCH", "/core/t/assets/d/a1", R"({"depts":["d2","d3","d4","d5"]})").status, 200);
  const auto setting = [&](const char* dept) {
    const json::object d = Stored("org", dept);
    const json::value* v = d.if_contains("tableDataSetting");
    return v && v->is_string() && !v->as_string().empty() ? json::Parse(v->as_string()) : json::value(nullptr);
  };
  EXPECT_EQ(setting("d1"), json::Parse("[]"));
  EXPECT_EQ(setting("d5"), json::Parse("[" + a1 + "]"));
  EXPECT_EQ(setting("d3"), json::Parse(other.substr(0, other.size() - 1) + "," + a1 + "]"));
  // Without its department field the update leaves every department as it was.
  ASSERT_EQ(Call("PATCH", "/core/t/assets/d/a1", R"({"name":"A1b"})").status, 200);
  EXPECT_EQ(setting("d5"), json::Parse("[" + a1 + "]"));

  // A department that gives the model up leaves its records; its users are rewritten.
  ASSERT_EQ(Call("PATCH", "/core/t/org/d/d4", R"({"tableSetting":[],"users":[{"id":"u1"},"root"]})").status, 200);
  EXPECT_EQ(Stored("assets", "a1").at("depts"), json::value(R"(["d2","d3","d5"])"));
  EXPECT_EQ(Stored("assets", "a2").at("depts"), json::value("[]"));
  EXPECT_EQ(Rows("user_dept", {{"departmentId", "d4"}}).size(), 2u);
  // A first assignment of a department that had none adds what it names.
  ASSERT_EQ(Call("PATCH", "/core/t/org/d/d5", R"({"users":["u1"]})").status, 200);
  EXPECT_EQ(Rows("user_dept", {{"departmentId", "d5"}}).size(), 1u);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(RecordFrontTest);

}  // namespace
}  // namespace record::write

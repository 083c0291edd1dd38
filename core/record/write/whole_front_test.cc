// The replace and the delete of one record over HTTP on every engine: what the whole-row
// write stores and announces, what a delete removes and announces, and that both act only
// inside the caller's edit scope.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app/testing/record_write_front_test_support.h"
#include "core/record/write/logic.h"
#include "core/record/write/fixtures_test_support.h"

namespace record::write {
namespace {

using testing::Doc;

const std::string kWholeGoods = testing::GoodsModel(R"(,
    "createTime":{"type":"string","format":"datetime"},
    "modifyTime":{"type":"string","format":"datetime"},
    "modifyUser":{"type":"string"})");

constexpr const char* kWholeValves = R"({"id":"valves","title":"Valves","function":["device"],"schema":{"properties":{
    "name":{"type":"string"},
    "site":{"type":"object","relate":{"id":"sites"}},
    "manual":{"type":"object","fieldType":"attachment"},
    "files":{"type":"array","fieldType":"attachments"}}}})";

constexpr const char* kWholePlain = R"({"id":"plain","title":"Plain","schema":{"properties":{
    "name":{"type":"string"},"on":{"type":"boolean"},"site":{"type":"object","relate":{"id":"sites"}}}}})";

constexpr const char* kWholeOwned = testing::kOwnedModel;

constexpr const char* kWholeOrg = R"({"id":"org","title":"Org","function":["dataAuth"],"schema":{"properties":{
    "name":{"type":"string"},"tableSetting":{"type":"array"},"tableDataSetting":{"type":"array"},
    "users":{"type":"array"}}}})";

constexpr const char* kWholeAssets = R"({"id":"assets","title":"Assets","schema":{"properties":{
    "name":{"type":"string"},"depts":{"type":"array","relate":{"id":"org"}}}}})";

class WholeRecordTest : public testing::FrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    SaveModel(Doc(kWholeGoods));
    for (const char* m : {kWholePlain, kWholeValves, kWholeOwned, kWholeOrg, kWholeAssets}) SaveModel(Doc(m));
    SaveUser(kRoot);
    SaveUser("admin", true);
    SaveUser("u1");
    SaveUser("u2");
  }
};

TEST_P(WholeRecordTest, ReplaceWritesTheWholeRecord) {
  Post("goods", R"({"id":"r1","name":"A","count":5,"on":true,"ratio":1.5,"code":"c1","site":"s1"})");
  broker_.Take();
  flows_->Take(2);

  const std::string body = R"({"name":"B","on":false,"ratio":2.5,"creator":{"id":"u9"},"site":"s2",
      "modifyTime":"2001-01-01 00:00:00","createTime":"2024-03-05 08:09:10"})";
  auto r = Call("PUT", "/core/t/goods/d/r1", body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"status":"OK"})");
  const json::object stored = Stored("goods", "r1");
  EXPECT_EQ(stored.at("name"), json::value("B"));
  EXPECT_EQ(stored.at("on"), json::value(false)) << "false is written explicitly";
  const json::object row = Rows("goods", {{"id", "r1"}}).at(0);
  EXPECT_TRUE(row.at("count").is_null()) << "a property the document leaves out is written as null";
  EXPECT_TRUE(row.at("code").is_null());
  EXPECT_EQ(stored.at("creator"), json::value("u9")) << "a creator document gives its id";
  EXPECT_EQ(stored.at("modifyUser"), json::value(kRoot));
  EXPECT_FALSE(stored.at("modifyTime").as_string().starts_with("2001")) << "the time of the replace";
  EXPECT_TRUE(stored.at("createTime").as_string().starts_with("2024-03-05T08:09:10"));
  auto links = Rows("table_record_schema", {{"tableDataId", "r1"}});
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].at("tableDataParentId"), json::value("s2")) << "the parent links rewritten";
  // The metric value after the commit, the log and record messages, then the change.
  EXPECT_EQ(Kinds(broker_.Take()), (std::vector<std::string>{"data", "logHandle", "tabledata", "data"}));
  auto flows = flows_->Take(2);
  ASSERT_EQ(flows.size(), 2u);
  EXPECT_EQ(flows[0].event_type + "|" + flows[1].event_type, "工作表记录修改|新增或更新记录时");
  EXPECT_EQ(flows[0].old.at("name"), json::value("A")) << "the flows see the record as it was";

  // The change message goes out only when a field changed (a modification time the
  // model keeps always does): the same values again change nothing.
  Post("plain", R"({"id":"p1","name":"A","site":"s1"})");
  broker_.Take();
  const struct {
    const char* body;
    std::vector<std::string> messages;
  } changes[] = {
      {R"({"name":"B","on":false,"site":"s2"})", {"logHandle", "tabledata", "data"}},
      {R"({"name":"B","on":false,"site":"s2"})", {"logHandle", "tabledata"}},
      {R"({"name":"B","on":false,"site":{"id":"s2"}})", {"logHandle", "tabledata"}},  // the same relation
      {R"({"name":"B","on":true,"site":"s2"})", {"logHandle", "tabledata", "data"}},
  };
  for (const auto& c : changes) {
    ASSERT_EQ(Call("PUT", "/core/t/plain/d/p1", c.body).status, 200) << c.body;
    EXPECT_EQ(Kinds(broker_.Take()), c.messages) << c.body;
  }
  flows_->Take(10);

  // Between services: no log and no record message, both flows all the same.
  logic::InputParam service{project_, "", kRoot, "service", "goods", "r1", Doc(R"({"name":"S"})")};
  graph_->Use<logic::Records>()->Replace(c_, service);
  EXPECT_EQ(Kinds(broker_.Take()), (std::vector<std::string>{"data"}));
  EXPECT_EQ(flows_->Take(2).size(), 2u);

  // An id no record holds is stored as a new record.
  ASSERT_EQ(Call("PUT", "/core/t/goods/d/fresh", R"({"name":"N"})").status, 200);
  EXPECT_EQ(Stored("goods", "fresh").at("name"), json::value("N"));
  EXPECT_EQ(Stored("goods", "fresh").at("creator"), json::value(kRoot));
  flows_->Take(2);
}

TEST_P(WholeRecordTest, ReplaceAndDeleteOnlyInsideTheEditScope) {
  Post("owned", R"({"id":"mine","name":"A","creator":"u1"})");
  Post("owned", R"({"id":"theirs","name":"B","creator":"u2"})");
  Post("owned", R"({"id":"gone","name":"C","creator":"u1"})");
  Post("goods", R"({"id":"open","name":"D"})");
  broker_.Take();
  flows_->Take(8);
  const struct {
    const char* method;
    const char* user;
    const char* path;
    long status;
    int64_t code;
  } cases[] = {
      {"PUT", kRoot, "owned/d/theirs", 200, 0},
      {"PUT", "admin", "owned/d/theirs", 200, 0},
      {"PUT", "u1", "owned/d/mine", 200, 0},  // "self" as creator
      {"PUT", "u1", "owned/d/theirs", 401, 401},
      {"PUT", "u1", "goods/d/open", 200, 0},  // a model without an edit entry
      {"PUT", "u1", "owned/d/new1", 400, 120210003},  // a new record needs the add permission
      {"DELETE", "u1", "owned/d/theirs", 401, 401},
      {"DELETE", "u1", "owned/d/gone", 200, 0},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    const std::string body = std::string(R"({"name":")") + c.user + "\",\"creator\":\"" + c.user + "\"}";
    auto r = Call(c.method, std::string("/core/t/") + c.path, c.method == std::string("PUT") ? body : "", c.user);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.user << " " << c.path << " " << r.body;
    if (c.code != 0) {
      EXPECT_EQ(CodeIn(r), c.code) << r.body;
    }
    if (r.status == 200) ++accepted;
  }
  EXPECT_EQ(Stored("owned", "theirs").at("name"), json::value("admin")) << "the refused callers wrote nothing";
  EXPECT_TRUE(Stored("owned", "new1").empty());
  EXPECT_TRUE(Stored("owned", "gone").empty());
  flows_->Take(2 * accepted);
  const auto kinds = Kinds(broker_.Take());
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "logHandle"), accepted) << ::testing::PrintToString(kinds);
}

TEST_P(WholeRecordTest, DeleteRemovesWhatHangsOnTheRecord) {
  Post("valves", R"({"id":"v1","name":"V1","site":"s1",
      "manual":{"url":"http://h/f/__project_id__/docs/a.pdf"},
      "files":[{"url":"h/__project_id__///b.png"},{"response":{"url":"a/__project_id__/p1/__project_id__/p2"}},
               {"url":"no-marker"}]})");
  Post("valves", R"({"id":"v2","name":"V2","site":"s1"})");
  SaveFocus("valves", "v1", "u2");
  broker_.Take();
  flows_->Take(4);

  auto r = Call("DELETE", "/core/t/valves/d/v1?attachment=true", "");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"status":"OK"})");
  const testing::TableRows cases[] = {
      {"valves", {{"id", "v1"}}, 0},
      {"valves", {{"id", "v2"}}, 1},
      {"table_record_schema", {{"tableDataId", "v1"}}, 0},
      {"table_record_schema", {{"tableDataId", "v2"}}, 1},
      {"table_data_focus", {{"tableDataId", "v1"}, {"userId", kRoot}}, 0},
      {"table_data_focus", {{"tableDataId", "v1"}, {"userId", "u2"}}, 1},  // only the caller's own flag goes
      {"table_record", {{"tableData", "v1"}}, 0},
      {"table_record", {{"tableData", "v2"}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Rows(c.table, c.filter).size(), c.rows) << c.table << json::Marshal(c.filter);
  const auto sent = broker_.Take();
  EXPECT_EQ(Kinds(sent), (std::vector<std::string>{"searchRelate/deleteRecord", "formulaRelate/deleteRecord", "logHandle"}));
  // The notices carry the record as the record get answers it: the list field decoded, the
  // model and the caller's focus flag attached.
  ASSERT_FALSE(sent.empty());
  const json::object notice = json::Parse(sent.front().payload).as_object();
  EXPECT_EQ(notice.at("_table"), json::value("valves"));
  EXPECT_TRUE(notice.at("files").is_array()) << sent.front().payload;
  EXPECT_TRUE(notice.contains("focus")) << sent.front().payload;
  auto paths = media_->Paths();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/b.png", "docs/a.pdf", "p1"}));
  // The pass before the removal notes its matches; the pass after starts from them.
  auto flows = flows_->Take(2);
  ASSERT_EQ(flows.size(), 2u);
  const auto before = std::find_if(flows.begin(), flows.end(), [](auto& f) { return f.event.contains("_deleteTrigger"); });
  const auto after = std::find_if(flows.begin(), flows.end(), [](auto& f) { return !f.event.contains("_deleteTrigger"); });
  ASSERT_TRUE(before != flows.end() && after != flows.end());
  EXPECT_EQ(after->event.at("extFlowType"), json::value("工作表记录删除"));
  EXPECT_EQ(after->event.at("_matchedFlows"), json::Parse(R"(["f1"])"));
  EXPECT_EQ(after->event.at("name"), json::value("V1"));

  // A record that is not there: nothing removed, sent or started.
  auto missing = Call("DELETE", "/core/t/valves/d/v1", "");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(CodeIn(missing), 100030002);
  EXPECT_TRUE(broker_.Take().empty());
  EXPECT_TRUE(flows_->Take(0).empty());

  // The archive copy: the archived row and its archived per-asset row go.
  layouts_->WidenRecordTable(project_, "valves_@archive", models_.at("valves"));
  graph_->Use<logic::Records>()->CreateByDB(c_, project_, "valves_@archive", Doc(R"({"id":"old1","name":"O"})"));
  ASSERT_EQ(Call("DELETE", "/core/t/valves/d/old1?archive=true", "").status, 200);
  EXPECT_TRUE(reads_->Get(c_, project_, "valves_@archive", "old1", models_.at("valves")) == std::nullopt);
  EXPECT_EQ(Rows("valves", {{"id", "v2"}}).size(), 1u);
  flows_->Take(2);
}

TEST_P(WholeRecordTest, DeleteCleansDepartmentReferences) {
  Post("org", R"({"id":"d1","name":"D1"})");
  Post("assets", R"({"id":"a1","name":"A1","depts":["d1"]})");
  Post("assets", R"({"id":"a2","name":"A2","depts":["d1"]})");
  Post("org", R"({"id":"d2","name":"D2","tableSetting":[{"id":"assets"}],"users":[{"id":"u1"}]})");
  ASSERT_EQ(Rows("user_dept", {{"departmentId", "d2"}}).size(), 1u);
  ASSERT_EQ(Stored("assets", "a2").at("depts"), json::value(R"(["d1","d2"])"));

  // A deleted record leaves the department's selection; the others stay selected.
  ASSERT_EQ(Call("DELETE", "/core/t/assets/d/a1", "").status, 200);
  const json::value setting = json::Parse(Stored("org", "d1").at("tableDataSetting").as_string());
  EXPECT_EQ(setting, json::Parse(R"([{"table":{"id":"assets","title":"Assets"},"selectRecord":[{"id":"a2","name":"A2"}]}])"));

  // A deleted department leaves its users' links and the records it was granted.
  ASSERT_EQ(Call("DELETE", "/core/t/org/d/d2", "").status, 200);
  EXPECT_TRUE(Rows("user_dept", {{"departmentId", "d2"}}).empty());
  EXPECT_EQ(Stored("assets", "a2").at("depts"), json::value(R"(["d1"])"));
  flows_->Take(12);
}

// The department upkeep of a replace: the document's department field is the whole new
// list, so what it leaves out is removed.
TEST_P(WholeRecordTest, ReplaceKeepsDepartmentLinksInStep) {
  Post("org", R"({"id":"d1","name":"D1"})");
  Post("org", R"({"id":"d2","name":"D2"})");
  Post("assets", R"({"id":"a1","name":"A1"})");
  const auto selected = [&](const char* dept) {
    const json::object d = Stored("org", dept);
    const json::value* v = d.if_contains("tableDataSetting");
    if (!v || !v->is_string() || v->as_string().empty()) return json::array();
    json::array ids;
    const json::value parsed = json::Parse(v->as_string());
    for (const auto& e : parsed.as_array()) {
      for (const auto& r : e.at("selectRecord").as_array()) ids.push_back(r.at("id"));
    }
    return ids;
  };
  const struct {
    const char* body;
    json::array d1, d2;
  } cases[] = {
      {R"({"name":"A1","depts":["d1"]})", {"a1"}, {}},               // a first assignment, ids as texts
      {R"({"name":"A1","depts":[{"id":"d2"}]})", {}, {"a1"}},        // moved
      {R"({"name":"A1"})", {}, {}},                                  // left out: no department
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Call("PUT", "/core/t/assets/d/a1", c.body).status, 200) << c.body;
    EXPECT_EQ(selected("d1"), c.d1) << c.body;
    EXPECT_EQ(selected("d2"), c.d2) << c.body;
  }
  // A replaced department rewrites its users' links, the first assignment included.
  ASSERT_EQ(Call("PUT", "/core/t/org/d/d1", R"({"name":"D1","users":["u1","u2"]})").status, 200);
  EXPECT_EQ(Rows("user_dept", {{"departmentId", "d1"}}).size(), 2u);
  ASSERT_EQ(Call("PUT", "/core/t/org/d/d1", R"({"name":"D1","users":[{"id":"u2"}]})").status, 200);
  auto links = Rows("user_dept", {{"departmentId", "d1"}});
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].at("userId"), json::value("u2"));
  flows_->Take(16);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(WholeRecordTest);

// The same writes with every statement the service's modules send logged, so that a test
// sees what one call reads.
class WholeRecordStatementTest : public testing::StatementLogged<WholeRecordTest> {
 protected:
  // Reads of one model row with its permissions by its id, whatever the engine's quotes
  // (a related model's row is read for its title and schema alone).
  static int ModelReads(const std::vector<std::string>& statements) {
    return Naming(statements, "table", R"( WHERE "id" = )", "permission");
  }
  // Reads of the table whose condition begins with `where`.
  static int Reads(const std::vector<std::string>& statements, const std::string& table, const std::string& where) {
    return Naming(statements, table, where, "SELECT");
  }
  // The statements holding `holding` that name the table followed by `after` (written
  // with double quotes; each engine's quotes are tried).
  static int Naming(const std::vector<std::string>& statements, const std::string& table, const std::string& after,
                    const std::string& holding) {
    const std::string plain = table + '"' + after;
    std::string escaped, backticked;
    for (char ch : plain) {
      escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
      backticked += ch == '"' ? '`' : ch;
    }
    int n = 0;
    for (const auto& s : statements) {
      if (s.find(holding) == std::string::npos) continue;
      for (const std::string& form : {plain, escaped, backticked}) {
        if (s.find(form) != std::string::npos) {
          ++n;
          break;
        }
      }
    }
    return n;
  }
};

// The delete reads its model and its record once each and tells a missing record by
// reading it, not by a count first: the record as the root user reads it is built from
// those two reads.
TEST_P(WholeRecordStatementTest, DeleteReadsTheModelAndTheRecordOnce) {
  for (const char* model : {"valves", "plain"}) {
    Post(model, R"({"id":"x1","name":"X1","site":"s1"})");
    const std::vector<std::string> statements = StatementsOf([&] {
      EXPECT_EQ(Call("DELETE", std::string("/core/t/") + model + "/d/x1", "").status, 200) << model;
    });
    EXPECT_EQ(ModelReads(statements), 1) << model << ::testing::PrintToString(statements);
    EXPECT_EQ(Reads(statements, model, " WHERE "), 1) << model << ::testing::PrintToString(statements);
    EXPECT_TRUE(std::none_of(statements.begin(), statements.end(),
                             [](const std::string& s) { return s.find("count(*)") != std::string::npos; }))
        << model << ::testing::PrintToString(statements);
    EXPECT_TRUE(Stored(model, "x1").empty()) << model;
  }
  flows_->Take(8);
}

// A device record's create checks its id and its name in one read of the record table.
TEST_P(WholeRecordStatementTest, CreateChecksIdAndNameInOneRead) {
  const std::vector<std::string> statements = StatementsOf([&] { Post("valves", R"({"id":"n1","name":"N1"})"); });
  EXPECT_EQ(Reads(statements, "valves", " WHERE "), 1) << ::testing::PrintToString(statements);
  EXPECT_EQ(Stored("valves", "n1").at("name"), json::value("N1"));
  flows_->Take(2);
}

// A batch create logs one entry per record and reads the log settings and its caller once
// for all of them.
TEST_P(WholeRecordStatementTest, BatchCreateReadsTheLogSettingsAndItsCallerOnce) {
  Post("plain", R"({"id":"b0","name":"B0"})");  // the log table is made
  broker_.Take();
  const std::vector<std::string> statements = StatementsOf([&] {
    EXPECT_EQ(Call("POST", "/core/t/plain/d/many", R"([{"id":"b1","name":"B1"},{"id":"b2"},{"id":"b3"}])").status, 200);
  });
  EXPECT_EQ(Naming(statements, "setting", "", "logSaveRule"), 1) << ::testing::PrintToString(statements);
  EXPECT_EQ(Reads(statements, "user", R"( WHERE "id" = )"), 1) << ::testing::PrintToString(statements);
  EXPECT_EQ(Naming(statements, "log", " (", "INSERT"), 3) << ::testing::PrintToString(statements);
  EXPECT_EQ(Kinds(broker_.Take()), (std::vector<std::string>{"logHandle", "tabledata", "logHandle", "tabledata",
                                                             "logHandle", "tabledata"}));
  flows_->Take(8);
}

// A batch create of device records writes their parent links and the caller's focus marks
// in one INSERT each for the whole batch, as the records themselves.
TEST_P(WholeRecordStatementTest, BatchCreateInsertsLinksAndFocusMarksOncePerBatch) {
  Post("valves", R"({"id":"b0","name":"B0","site":"s1"})");  // the link tables are made
  const std::vector<std::string> statements = StatementsOf([&] {
    EXPECT_EQ(Call("POST", "/core/t/valves/d/many",
                   R"([{"id":"b1","name":"B1","site":"s1"},{"id":"b2","name":"B2","site":"s2"},{"id":"b3","name":"B3"}])")
                  .status,
              200);
  });
  for (const char* table : {"valves", "table_record_schema", "table_data_focus"}) {
    EXPECT_EQ(Naming(statements, table, " (", "INSERT"), 1) << table << ::testing::PrintToString(statements);
  }
  EXPECT_EQ(Rows("table_record_schema", {{"tableId", "valves"}}).size(), 3u) << "b0, b1, b2";
  EXPECT_EQ(Rows("table_data_focus", {{"tableId", "valves"}}).size(), 4u);
  flows_->Take(8);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(WholeRecordStatementTest);

}  // namespace
}  // namespace record::write

// The id change and the deletion of a model on every engine: what names the model goes,
// what names other models stays, the archive copy is kept, and the broker hears of it.
#include <gtest/gtest.h>

#include "core/model/store/store_removal.h"
#include "core/oplog/face/writer.h"
#include "core/model/logic_impl.h"
#include "core/model/events/logic_events_test_support.h"
#include "core/model/remove/logic_remove_test_support.h"
#include "core/model/store/store_test_support.h"
#include "core/oplog/logic.h"
#include "lib/cache/table_cache.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"

namespace model {
namespace {

using testing::CodeOf;
using testing::Doc;

class ModelRemoveTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (!client_) return;
    std::string mqtt, redis;
    REQUIRE_SERVER(mqtt, "CORE_TEST_MQTT");
    REQUIRE_SERVER(redis, "CORE_TEST_REDIS");
    broker_.Start(mqtt, project_);
    redis_ = redisdb::NewClient(redisdb::testing::SingleNode(redis));
    roles_ = std::make_shared<testing::TableRoleEdits>(client_);
    dashboards_ = std::make_shared<testing::TableDashboards>(client_);
    logic::Deps deps;
    deps.store = store_;
    deps.db = client_;
    deps.redis = redis_;
    deps.mq = broker_.publisher();
    deps.model_cache = std::make_shared<cache::TableCache>(cache::Sources{redis_, nullptr});
    deps.log = oplog::logic::NewWriter(client_, oplog::logic::NewLog(client_), deps.mq);
    deps.roles = std::make_shared<testing::EveryoneAdministers>();
    deps.role_edits = roles_;
    deps.dashboards = dashboards_;
    deps.flows = std::make_shared<testing::RecordingTriggers>();
    logic_ = std::make_unique<logic::TableSchema>(logic::Settings{"root"}, std::move(deps));
  }
  void TearDown() override {
    if (redis_) redis_->Del({CacheKey()});
    broker_.Stop();
    StoreTest::TearDown();
  }

  std::string CacheKey() const { return project_ + ":table"; }

  void Put(const entity::Schema& kind, std::vector<const char*> docs) {
    std::vector<db::Record> rows;
    for (const char* d : docs) rows.push_back({kind.ToEntity(Doc(d)), &kind.Table()});
    client_->Save(c_, project_, kind.TableName(), &rows);
  }
  // Link rows have no document form: the columns are set as the object gives them.
  void PutLinks(const entity::Schema& kind, std::vector<const char*> docs) {
    std::vector<db::Record> rows;
    for (const char* d : docs) {
      entity::Row row = kind.NewRow();
      for (const auto& [column, value] : Doc(d)) {
        if (value.is_bool()) {
          row.Set(column, value.get_bool());
        } else {
          row.Set(column, std::string(value.as_string()));
        }
      }
      rows.push_back({std::move(row), &kind.Table()});
    }
    client_->Save(c_, project_, kind.TableName(), &rows);
  }
  void PutRecords(const std::string& table, std::vector<std::pair<std::string, std::string>> id_and_setting) {
    std::vector<db::Record> rows;
    for (auto& [id, setting] : id_and_setting) {
      db::Record r;
      r.row.Set("id", id);
      if (!setting.empty()) r.row.Set("tableSetting", setting);
      rows.push_back(std::move(r));
    }
    client_->Create(c_, project_, table, &rows);
  }
  int64_t Rows(std::string_view table, json::object filter) {
    db::QueryOption q;
    q.filter = std::move(filter);
    return client_->Count(c_, project_, table, std::move(q));
  }
  bool TableExists(const std::string& table) { return !ColumnKinds(table).empty(); }
  // The role's permission list as JSON text.
  std::string Permissions(const std::string& role_id) {
    entity::Row row;
    client_->FindByID(c_, project_, "role", role_id, &row, &entity::RoleSchema().Table());
    return json::Marshal(entity::RoleSchema().FromEntity(row).at("permission"));
  }
  std::string Grants(const std::string& record_id) {
    for (const auto& r : store_->removal().QueryRecords(c_, project_, "org", {"id", "tableSetting"})) {
      if (r.Text("id") == record_id) return r.Text("tableSetting");
    }
    return "missing";
  }
  // "topic/action/model" (or "logHandle") of each message, empty bodies checked.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& m : broker_.Take()) {
      if (m.parts[0] == "logHandle") {
        out.push_back("logHandle");
        last_log_ = json::Parse(m.payload).as_object();
        continue;
      }
      if (m.parts[0] == "tableSchemaChange") {
        out.push_back(m.parts[0] + "/" + m.parts[2]);
        continue;
      }
      out.push_back(m.parts[0] + "/" + m.parts[1] + "/" + m.parts[3] + (m.payload.empty() ? "" : " " + m.payload));
    }
    return out;
  }

  // m1: a device model with records, two dashboards, a relation, per-asset rows, parent
  // links as child and parent, a focus flag, its system variable, an archive copy, a
  // cached definition, role entries and a grant in a department record. m2 and its rows
  // share nothing with it.
  void Seed(const char* functions = R"(["device"])") {
    SaveModel(Doc(R"({"id":"org","title":"组织","function":["dataAuth"],
        "schema":{"properties":{"name":{"type":"string"},"tableSetting":{"type":"string"}}}})"));
    json::object m1 = Doc(R"({"id":"m1","title":"泵","dashboard":[{"id":"d1"},{"id":"d2"}],
        "schema":{"properties":{"name":{"type":"string"},"dept":{"type":"array","relate":{"id":"org"}},
          "up":{"type":"object","relate":{"id":"m0"}},"s":{"type":"string","config":"查找引用","title":"单价"}}}})");
    m1["function"] = json::Parse(functions);
    SaveModel(m1);
    SaveModel(Doc(R"({"id":"m2","title":"阀","function":["device"],"dashboard":[{"id":"d3"}],
        "schema":{"properties":{"up":{"type":"object","relate":{"id":"m0"}}}}})"));
    store_->layouts().ChangeTableStruct(project_, "m1_@archive", m1);
    Put(entity::DashboardSchema(), {R"({"id":"d1","name":"一"})", R"({"id":"d2","name":"二"})", R"({"id":"d3","name":"三"})"});
    PutRecords("m1", {{"r1", ""}});
    PutRecords("org", {{"o1", R"([{"id":"m1","title":"泵"},{"id":"m2"}])"}, {"o2", R"([{"id":"m2"}])"}});
    Put(entity::TableRecord(), {R"({"id":"r1","tableInfo":{"id":"m1"}})", R"({"id":"v1","tableInfo":{"id":"m2"}})"});
    PutLinks(entity::TableDataParent(),
        {R"({"tableId":"m1","tableDataId":"r1","tableParentId":"m0","tableDataParentId":"x"})",
         R"({"tableId":"m3","tableDataId":"y","tableParentId":"m1","tableDataParentId":"r1"})",
         R"({"tableId":"m2","tableDataId":"v1","tableParentId":"m0","tableDataParentId":"x"})"});
    PutLinks(entity::TableDataStatusFocus(), {R"({"tableId":"m1","tableDataId":"r1","userId":"u1","focus":true})",
                                         R"({"tableId":"m2","tableDataId":"v1","userId":"u1","focus":true})"});
    Put(entity::SystemVariableSchema(), {R"({"id":"m1","uid":"m1","type":"string","value":"a"})",
                                         R"({"id":"m2","uid":"m2","type":"string","value":"b"})"});
    Put(entity::RoleSchema(), {R"({"id":"ra","name":"操作员","permission":["m1","m1.view","m10","other"]})",
                               R"({"id":"rb","name":"访客","permission":["m1.edit","m2"]})"});
    redis_->HSet(CacheKey(), redisdb::FieldValues{{"m1", "{}"}, {"m2", "{}"}});
    ASSERT_EQ(Rows("table_dashboard", {{"tableId", "m1"}}), 2);
    ASSERT_EQ(Rows("table_relations", {{"tableId", "m1"}}), 2);
  }

  // What m1 leaves behind in the link tables.
  int64_t LinksOfM1() {
    return Rows("table_dashboard", {{"tableId", "m1"}}) + Rows("table_relations", {{"tableId", "m1"}}) +
           Rows("table_record", {{"tableInfo", "m1"}}) + Rows("table_record_schema", {{"tableId", "m1"}}) +
           Rows("table_record_schema", {{"tableParentId", "m1"}});
  }
  // Everything of m2 is untouched.
  void ExpectM2Kept() {
    EXPECT_EQ(Rows("table", {{"id", "m2"}}), 1);
    EXPECT_EQ(Rows("table_dashboard", {{"tableId", "m2"}}), 1);
    EXPECT_EQ(Rows("table_relations", {{"tableId", "m2"}}), 1);
    EXPECT_EQ(Rows("table_record", {{"tableInfo", "m2"}}), 1);
    EXPECT_EQ(Rows("table_record_schema", {{"tableId", "m2"}}), 1);
    EXPECT_EQ(Rows("table_data_focus", {{"tableId", "m2"}}), 1);
    EXPECT_EQ(Rows("system_variable", {{"id", "m2"}}), 1);
    EXPECT_EQ(Rows("dashboard", {{"id", "d3"}}), 1);
    EXPECT_TRUE(redis_->HGet(CacheKey(), "m2"));
    EXPECT_EQ(Permissions("rb"), R"(["m1.edit","m2"])")
        << "a role without the bare model id keeps its entries";
  }

  mq::testing::Watchdog watchdog_;
  testing::BrokerSubscriber broker_;
  std::shared_ptr<redisdb::Client> redis_;
  std::shared_ptr<testing::TableRoleEdits> roles_;
  std::shared_ptr<testing::TableDashboards> dashboards_;
  std::unique_ptr<logic::TableSchema> logic_;
  json::object last_log_;
  logic::Caller caller_{"u1", "10.0.0.7", "user"};
};

TEST_P(ModelRemoveTest, DeleteRemovesWhatNamesTheModel) {
  Seed();
  ASSERT_TRUE(caches_->table_data.Get(project_)->Get("m1"));
  logic_->Delete(c_, project_, caller_, "m1");
  EXPECT_FALSE(caches_->table_data.Get(project_)->Get("m1")) << "no record write shaped by a layout of before";
  EXPECT_TRUE(caches_->table_data.Get(project_)->Get("m2"));

  EXPECT_EQ(Rows("table", {{"id", "m1"}}), 0);
  EXPECT_EQ(LinksOfM1(), 0);
  EXPECT_EQ(Rows("table_data_focus", {{"tableId", "m1"}}), 0);
  EXPECT_EQ(Rows("system_variable", {{"id", "m1"}}), 0) << "a device model's variable";
  EXPECT_FALSE(TableExists("m1")) << "the record table is dropped";
  EXPECT_TRUE(TableExists("m1_@archive")) << "its archive copy is kept";
  EXPECT_EQ(Rows("dashboard", {{"id", json::array{"d1", "d2"}}}), 0);
  EXPECT_EQ(dashboards_->calls(), (std::vector<std::string>{"u1/service/d1", "u1/service/d2"}))
      << "as the calling user";
  EXPECT_EQ(Permissions("ra"), R"(["m10","other"])");
  EXPECT_EQ(roles_->acting(), (std::vector<std::string>{"root", "root/service"}));
  EXPECT_EQ(Grants("o1"), R"([{"id":"m2"}])") << "a department record no longer grants the model";
  EXPECT_EQ(Grants("o2"), R"([{"id":"m2"}])");
  EXPECT_FALSE(redis_->HGet(CacheKey(), "m1"));
  ExpectM2Kept();

  EXPECT_EQ(Sent(), (std::vector<std::string>{"tableSchemaChange/m1", "searchRelate/delete/m1",
                                              "formulaRelate/delete/m1", "logHandle"}));
  EXPECT_EQ(last_log_.at("logHandleAction"), "delete");
  EXPECT_EQ(last_log_.at("type"), "表删除");
  EXPECT_EQ(last_log_.at("data").at("title"), "泵");
  EXPECT_FALSE(last_log_.contains("oldData"));
}

TEST_P(ModelRemoveTest, DeleteEdgeCases) {
  Seed(R"(["dataAuth","device"])");
  EXPECT_EQ(CodeOf([&] { logic_->Delete(c_, project_, caller_, "nope"); }), 100030002);

  // The second dashboard fails: the first stays deleted, the model and its links stay.
  dashboards_->refused = {"d2"};
  EXPECT_EQ(CodeOf([&] { logic_->Delete(c_, project_, caller_, "m1"); }), 120020016);
  EXPECT_EQ(Rows("dashboard", {{"id", "d1"}}), 0);
  EXPECT_EQ(Rows("dashboard", {{"id", "d2"}}), 1);
  EXPECT_EQ(Rows("table", {{"id", "m1"}}), 1);
  EXPECT_EQ(Rows("table_relations", {{"tableId", "m1"}}), 2);
  EXPECT_TRUE(Sent().empty());
  dashboards_->refused.clear();

  // Named "dataAuth" before "device": a department-type model. Called by a service: no log.
  caller_.request_type = "service";
  logic_->Delete(c_, project_, caller_, "m1");
  EXPECT_EQ(Rows("table", {{"id", "m1"}}), 0);
  EXPECT_EQ(Rows("system_variable", {{"id", "m1"}}), 1) << "not a device model";
  EXPECT_EQ(Grants("o1"), R"([{"id":"m1","title":"泵"},{"id":"m2"}])") << "no department clean-up";
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"tableSchemaChange/m1", "searchRelate/delete/m1", "formulaRelate/delete/m1"}));
  ExpectM2Kept();
}

TEST_P(ModelRemoveTest, ARefusedRoleEditFailsTheDeletionAfterItsCommit) {
  Seed();
  Put(entity::RoleSchema(), {R"({"id":"rs","name":"超级管理员","permission":["m1"]})"});
  EXPECT_EQ(CodeOf([&] { logic_->Delete(c_, project_, caller_, "m1"); }), 120020016);
  EXPECT_EQ(Rows("table", {{"id", "m1"}}), 0);
  EXPECT_EQ(LinksOfM1(), 0);
  EXPECT_FALSE(TableExists("m1"));
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{"tableSchemaChange/m1", "searchRelate/delete/m1", "formulaRelate/delete/m1"}))
      << "no log of a failed deletion";
}

TEST_P(ModelRemoveTest, ChangeGivesTheDefinitionANewIdAndDropsTheRest) {
  Seed();
  logic_->Change(c_, project_, "m1", Doc(R"({"id":"m9"})"));

  EXPECT_EQ(Rows("table", {{"id", "m1"}}), 0);
  std::vector<entity::Row> rows;
  db::QueryOption q;
  q.filter = json::object{{"id", "m9"}};
  store_->Query(c_, project_, q, &rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Text("title"), "泵");
  EXPECT_EQ(LinksOfM1(), 0);
  EXPECT_EQ(Rows("table_dashboard", {{"tableId", "m9"}}) + Rows("table_relations", {{"tableId", "m9"}}), 0);
  EXPECT_EQ(Rows("system_variable", {{"id", "m1"}}), 0);
  EXPECT_FALSE(TableExists("m1"));
  EXPECT_FALSE(TableExists("m9")) << "the new id has no records until one is written";
  EXPECT_TRUE(TableExists("m1_@archive"));
  EXPECT_EQ(dashboards_->calls(), (std::vector<std::string>{"root/service/d1", "root/service/d2"}))
      << "as the root user";
  EXPECT_EQ(Permissions("ra"), R"(["m10","other"])");
  EXPECT_EQ(Grants("o1"), R"([{"id":"m1","title":"泵"},{"id":"m2"}])") << "only a deletion cleans departments";
  EXPECT_FALSE(redis_->HGet(CacheKey(), "m1"));
  ExpectM2Kept();
  EXPECT_EQ(Sent(), (std::vector<std::string>{"tableSchemaChange/m1", "searchRelate/delete/m1",
                                              "formulaRelate/delete/m1", "tableSchemaChange/m9",
                                              R"(searchRelate/add/m9 [{"config":"查找引用","title":"单价","type":"string"}])"}))
      << "no log";
}

TEST_P(ModelRemoveTest, ChangeRefusals) {
  Seed();
  struct Case {
    const char* name;
    const char* id;
    const char* body;
    int64_t code;
    const char* field;
  };
  const Case cases[] = {
      {"a number", "m1", R"({"id":5})", 120200002, "id"},
      {"empty text", "m1", R"({"id":""})", 120200002, "id"},
      {"no id", "m1", R"({})", 120200002, "id"},
      {"held by another model", "m1", R"({"id":"m2"})", 120200028, "id"},
      {"special characters", "m1", R"({"id":"a b"})", 120200024, "id"},
      {"a table of the service", "m1", R"({"id":"user"})", 120200028, "id"},
      {"an archive copy", "m1", R"({"id":"m2_@archive"})", 120200028, "id"},
      {"an unknown model", "nope", R"({"id":"m8"})", 100030002, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    try {
      logic_->Change(c_, project_, tc.id, Doc(tc.body));
      ADD_FAILURE() << "accepted";
    } catch (const errors::ResponseError& e) {
      EXPECT_EQ(e.code(), tc.code) << e.what();
      EXPECT_EQ(e.field(), tc.field);
    }
  }
  // The same id: nothing else happens.
  logic_->Change(c_, project_, "m1", Doc(R"({"id":"m1"})"));
  EXPECT_EQ(Rows("table", {{"id", "m1"}}), 1);
  EXPECT_EQ(LinksOfM1(), 7);
  EXPECT_TRUE(TableExists("m1"));
  EXPECT_TRUE(dashboards_->calls().empty());
  EXPECT_TRUE(Sent().empty());
}

DB_INSTANTIATE_ON_EVERY_ENGINE(ModelRemoveTest);

}  // namespace
}  // namespace model

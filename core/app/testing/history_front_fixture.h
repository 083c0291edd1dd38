// The time-series modules served over one test engine with the backend a test sets: users
// u1 (who may see records r1 and r3 of model m) and unone (no grant), model m with the data
// point p1 (two decimals), records r1 to r3, and the broker subscribed for the project.
// ud, of department D1, sees what D1 is granted of model md, whose records name their
// department: dev1 of D1 (granted), dev2 of D2.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/config.h"
#include "core/app/front_test_fixture.h"
#include "core/model/reads.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/mq/test_support.h"
#include "lib/testing/servers.h"

namespace timeseries::testing {

class HistoryFrontTest : public app::testing::FrontTest<> {
 protected:
  // The backend's part of the settings (DBType and its section).
  virtual void ConfigureStore(app::config::Config& s) = 0;

  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    std::string mqtt;
    REQUIRE_SERVER(mqtt, "CORE_TEST_MQTT");
    subscriber_.Start(mqtt, project_);
    CreateTables({&entity::UserSchema(), &entity::DeptSchemaNoStruct(), &entity::UserDept(), &entity::RoleSchema(),
                  &entity::UserRole(), &entity::LogSchema()});
    SaveDocs(entity::UserSchema(),
             {R"~({"id":"u1","name":"u1","onlyNode":true,"tableDataSetting":[{"table":{"id":"m"},"selectRecord":[{"id":"r1"},{"id":"r3"}]}]})~",
              R"~({"id":"unone","name":"unone","onlyNode":true})~"});
    const json::object model = json::Parse(R"~({"id":"m","title":"泵","function":["device","computed"],"creator":{"id":"root"},
        "schema":{"properties":{"name":{"type":"string"}}},"device":{"tags":[{"id":"p1","fixed":2}]},"computed":{"tags":[]}})~")
                                   .as_object();
    Serve({"路由", "时序客户端", "设置", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "部门存储", "部门记录读取", "用户存储",
           "记录读取", "角色", "部门", "数据权限", "操作日志", "用户", "模型", "数据查询", "时序数据"},
          [&](app::config::Config& s) {
            s.app.tsdb.db_name = "core";
            s.app.tsdb.timeout = 5;
            ConfigureStore(s);
          });
    auto made = Call("POST", "/core/t/schema", json::Marshal(model), "root");
    ASSERT_EQ(made.status, 200) << made.body;
    auto layouts = served_->graph->Use<model::store::RecordLayouts>();
    layouts->WidenRecordTable(project_, "m", model);
    auto layout = layouts->RecordLayout(project_, model);
    for (const char* id : {"r1", "r2", "r3"}) {
      std::vector<db::Record> r{{entity::RowFromJson(*layout, json::object{{"id", id}, {"name", id}}), layout.get()}};
      client_->Save(c_, project_, "m", &r);
    }
    AddDepartmentModel();
  }
  void AddDepartmentModel() {
    SaveDocs(entity::DeptSchema(),
             {R"~({"id":"D1","name":"D1","dataSetting":[{"table":{"id":"md"},"selectType":"记录选择","selectRecord":[{"id":"dev1"}]}]})~",
              R"~({"id":"D2","name":"D2","dataSetting":[]})~"});
    SaveDocs(entity::UserSchema(), {R"~({"id":"ud","name":"ud"})~"});
    entity::Row link = entity::UserDept().NewRow();
    link.Set("userId", std::string("ud"));
    link.Set("departmentId", std::string("D1"));
    link.Set("tableId", std::string(""));
    std::vector<db::Record> links{{link, &entity::UserDept().Table()}};
    client_->Save(c_, project_, entity::UserDept().TableName(), &links);
    const json::object model = json::Parse(R"~({"id":"md","title":"表","function":["device"],"creator":{"id":"root"},
        "schema":{"properties":{"name":{"type":"string"},"dept":{"type":"object","relateTo":"Department"}}},
        "device":{"tags":[{"id":"p1","fixed":2}]}})~")
                                   .as_object();
    auto made = Call("POST", "/core/t/schema", json::Marshal(model), "root");
    ASSERT_EQ(made.status, 200) << made.body;
    auto layouts = served_->graph->Use<model::store::RecordLayouts>();
    layouts->WidenRecordTable(project_, "md", model);
    auto layout = layouts->RecordLayout(project_, model);
    for (const auto& [id, dept] : {std::pair{"dev1", "D1"}, std::pair{"dev2", "D2"}}) {
      std::vector<db::Record> r{
          {entity::RowFromJson(*layout, json::object{{"id", id}, {"name", id}, {"dept", dept}}), layout.get()}};
      client_->Save(c_, project_, "md", &r);
    }
  }
  void TearDown() override {
    FrontTest::TearDown();
    subscriber_.Stop();
  }

  mq::testing::ProjectSubscriber subscriber_;
};

}  // namespace timeseries::testing

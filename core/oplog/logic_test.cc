#include "core/oplog/logic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/setting/reads.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/servers.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/loopback_services.h"

namespace oplog::logic {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::MakeTempDir("core-oplog-");
    db_ = db::testing::OpenSqliteFile(dir_ + "/core.db");
    log_ = NewLog(db_);
  }
  void TearDown() override {
    db_->Close();
    std::filesystem::remove_all(dir_);
  }

  void SetSetting(std::string_view doc) {
    const auto& kind = entity::SettingSchemaNoStruct();
    db_->CreateTable(c_, "p", kind.TableName(), kind.Table());
    db::QueryOption all;
    all.filter = json::object{{"id", json::object{{"$ne", ""}}}};
    db_->DeleteFilter(c_, "p", kind.TableName(), all);
    std::vector<db::Record> rows{{kind.ToEntity(json::Parse(doc).as_object()), &kind.Table()}};
    db_->Save(c_, "p", kind.TableName(), &rows);
  }

  entity::Row Entry(std::string type) {
    return entity::LogSchema().ToEntity(json::object{{"type", type}, {"remoteAddr", "1.2.3.4"}, {"user", {{"id", "u1"}}}});
  }

  std::string dir_;
  std::shared_ptr<db::Client> db_;
  std::shared_ptr<Log> log_;
  ctx::Context c_;
};

TEST_F(LogTest, SaveRuleCountLimitAndLevels) {
  EXPECT_FALSE(CheckIsMaxLog(c_, "p", *db_)) << "no settings: no limit";
  EXPECT_EQ(GetLogLevelByType(c_, "p", "用户增加", *db_), "");
  entity::Row first = Entry("用户增加");
  log_->Create(c_, "p", &first);
  EXPECT_EQ(first.Text("id").size(), 24u);
  ASSERT_TRUE(log_->Get(c_, "p", first.Text("id")));

  SetSetting(R"({"id":"s","logSaveRule":{"用户删除":false,"用户增加":true},
     "log":{"logCountLimit":{"maxCount":2},"logLevel":[{"name":"低","logType":{"用户增加":"true"}},
       {"name":"中","logType":{"用户增加":true}},{"name":"高","logType":{"用户增加":true}}]}})");
  EXPECT_EQ(GetLogLevelByType(c_, "p", "用户增加", *db_), "中") << "the first level mapping the type to true";
  EXPECT_EQ(GetLogLevelByType(c_, "p", "用户删除", *db_), "");
  entity::Row off = Entry("用户删除");
  log_->Create(c_, "p", &off);
  EXPECT_FALSE(log_->Get(c_, "p", off.Text("id"))) << "a type the rule turns off is not stored";
  EXPECT_FALSE(CheckIsMaxLog(c_, "p", *db_));
  entity::Row second = Entry("用户修改");
  log_->Create(c_, "p", &second);
  EXPECT_TRUE(CheckIsMaxLog(c_, "p", *db_));

  SetSetting(R"({"id":"s","log":{"logCountLimit":{"maxCount":0}}})");
  EXPECT_FALSE(CheckIsMaxLog(c_, "p", *db_));
  EXPECT_THROW(log_->Create(c_, "p", nullptr), errors::ResponseError);
}

// An entry's warning and flow as the log reads them back (the document an announcement
// carries, one entry read): from their services (the flow's name, the warning's text and
// level) when the deployment lists them, through the platform client over a loopback gRPC
// fake; else by id alone with nothing asked. The one writer's log is built so, with the
// relations of the modules before it, for every domain that logs.
constexpr const char* kWarn = "/warning.WarnService/Get";
constexpr const char* kFlow = "/flow.FlowService/Get";

class HeldDependency : public setting::store::Dependency {
 public:
  std::shared_ptr<const json::object> Get() const override { return std::make_shared<const json::object>(doc); }
  json::object doc;
};

// The log with the relations the writer's module gives it.
class LogRelationsTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    dependency_ = std::make_shared<HeldDependency>();
    log_ = NewLog(db_, {dependency_, std::make_shared<platform::ops::Operations>(loopback_.services())});
    grpc_.Script(kWarn, platform::fakes::Reply::Of(platform::fakes::Response::Ok(R"({"id":"w1","desc":"高温","level":"高"})")));
    grpc_.Script(kFlow, platform::fakes::Reply::Of(platform::fakes::Response::Ok(R"({"id":"f1","name":"巡检"})")));
  }
  // A stored entry naming warning w1 and flow f1.
  std::string Stored() {
    entity::Row row = entity::LogSchema().ToEntity(json::Parse(R"({"type":"表记录修改","remoteAddr":"1.2.3.4",
        "user":{"id":"u1"},"warning":{"id":"w1"},"flow":{"id":"f1"}})").as_object());
    log_->Create(c_, "p", &row);
    return row.Text("id");
  }

  platform::fakes::FakeGrpcServer grpc_;
  platform::fakes::LoopbackServices loopback_{grpc_.address(), "127.0.0.1:1"};
  std::shared_ptr<HeldDependency> dependency_;
};

TEST_F(LogRelationsTest, WarningsAndFlowsReadFromTheirServicesWhereTheyAreDeployed) {
  const std::string id = Stored();
  const std::optional<json::object> bare = log_->Get(c_, "p", id);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->at("warning"), json::Parse(R"({"id":"w1"})")) << "no service listed: the id alone";
  EXPECT_EQ(bare->at("flow"), json::Parse(R"({"id":"f1"})"));
  EXPECT_EQ(grpc_.CallCount(kWarn) + grpc_.CallCount(kFlow), 0u) << "nothing asked of services not deployed";

  dependency_->doc = json::Parse(R"({"server":[{"name":"warning"},{"name":"flow"}]})").as_object();
  const std::optional<json::object> named = log_->Get(c_, "p", id);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->at("warning").at("desc"), "高温");
  EXPECT_EQ(named->at("warning").at("level"), "高");
  EXPECT_EQ(named->at("flow").at("name"), "巡检");
  EXPECT_EQ(grpc_.LastCall(kWarn).Values("x-request-project"), (std::vector<std::string>{"p"}));

  // The document an announcement carries is read the same way.
  entity::Row row = entity::LogSchema().ToEntity(json::Parse(R"({"type":"画面修改","warning":{"id":"w1"}})").as_object());
  EXPECT_EQ(log_->Document(c_, "p", std::move(row)).at("warning").at("desc"), "高温");
}

}  // namespace
}  // namespace oplog::logic

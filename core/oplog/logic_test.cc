#include "core/oplog/logic.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/db/client.h"
#include "lib/db/factory.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/testing/servers.h"

namespace oplog::logic {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::MakeTempDir("core-oplog-");
    settings::Gorm g;
    g.db_type = "sqlite3";
    g.sqlite3.path = dir_ + "/core.db";
    db_ = db::NewClient(g);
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

}  // namespace
}  // namespace oplog::logic

// The log's own create on SQLite: the defaults it fills and the three settings it obeys.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/oplog/entries/logic_impl.h"
#include "lib/db/client.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/testing/servers.h"

namespace oplog::logic {
namespace {

// Builds LogEntries from a database and its log alone, so Create has to work here without roles,
// models, users or an audit. A fresh directory and SQLite file per test keep the entry count that
// the limit compares against from leaking between tests.
class LogCreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::MakeTempDir("core-oplog-entries-");
    db_ = db::testing::OpenSqliteFile(dir_ + "/core.db");
    EntriesDeps d;
    d.db = db_;
    d.log = NewLog(db_);
    entries_ = std::make_unique<LogEntries>(std::move(d));
  }
  void TearDown() override {
    // Closed first, so that the database file is no longer open when its directory is deleted.
    db_->Close();
    std::filesystem::remove_all(dir_);
  }

  // Leaves one settings document in the table. The test calls this three times, so the previous
  // document is deleted first; otherwise an earlier rule could still be read.
  void SetSetting(std::string_view doc) {
    const auto& kind = entity::SettingSchemaNoStruct();
    db_->CreateTable(c_, "p", kind.TableName(), kind.Table());
    db::QueryOption all;
    all.filter = json::object{{"id", json::object{{"$ne", ""}}}};
    db_->DeleteFilter(c_, "p", kind.TableName(), all);
    std::vector<db::Record> rows{{kind.ToEntity(json::Parse(doc).as_object()), &kind.Table()}};
    db_->Save(c_, "p", kind.TableName(), &rows);
  }
  // Reads through a new Log on the same database, so the answer comes from storage. The document
  // must already carry the id that Create writes into it.
  std::optional<json::object> Stored(const json::object& doc) {
    return NewLog(db_)->Get(c_, "p", doc.at("id").as_string());
  }

  std::string dir_;
  std::shared_ptr<db::Client> db_;
  std::unique_ptr<LogEntries> entries_;
  ctx::Context c_;
};

TEST_F(LogCreateTest, DefaultsAndSettings) {
  // The first level maps the type to the text "true", not the flag, so it is passed over and the
  // second wins before the third is reached.
  SetSetting(R"({"id":"s","logSaveRule":{"用户删除":false},
     "log":{"logLevel":[{"name":"低","logType":{"系统变量JSON文件导入数据字典":"true"}},
       {"name":"中","logType":{"系统变量JSON文件导入数据字典":true}},
       {"name":"高","logType":{"系统变量JSON文件导入数据字典":true}}]}})");
  // The type holds 数据字典 twice; replacing the first with 系统变量JSON文件 gives the 系统变量JSON文件导入数据字典
  // expected below.
  json::object doc{{"type", "数据字典导入数据字典"}, {"level", "caller's"}, {"dataTmpName", "kept?"},
                   {"data", {{"name", "vars"}}}};
  entries_->Create(c_, "p", "9.9.9.9", "u1", doc);
  auto stored = Stored(doc);
  ASSERT_TRUE(stored) << "a type the save rule does not name is stored";
  EXPECT_EQ(stored->at("type"), "系统变量JSON文件导入数据字典") << "only the first occurrence is replaced";
  EXPECT_EQ(stored->at("message"), "系统变量JSON文件导入数据字典") << "the message takes the type, then the replacement";
  EXPECT_EQ(stored->at("level"), "中") << "the first level mapping the type to true replaces the caller's";
  EXPECT_EQ(stored->at("dataTmpName"), "vars") << "with one display name empty, both take the content's name";
  EXPECT_EQ(stored->at("objTmpName"), "vars");
  EXPECT_EQ(doc.at("user").at("id"), "u1") << "the caller's document is filled in place";
  EXPECT_EQ(stored->at("remoteAddr"), "9.9.9.9");

  json::object off{{"type", "用户删除"}, {"level", "高"}};
  entries_->Create(c_, "p", "", "u1", off);
  EXPECT_FALSE(Stored(off)) << "a type the rule maps to false is not stored";

  // No level's logType names this type.
  json::object unlevelled{{"type", "用户增加"}, {"level", "高"}};
  entries_->Create(c_, "p", "", "u1", unlevelled);
  EXPECT_FALSE(Stored(unlevelled)->contains("level")) << "the caller's level is replaced by none";

  // maxCount 0 is no limit; N refuses from N rows on, and the caller still finds an id.
  SetSetting(R"({"id":"s","log":{"logCountLimit":{"maxCount":0}}})");
  json::object unlimited{{"type", "操作记录"}};
  entries_->Create(c_, "p", "", "u1", unlimited);
  EXPECT_TRUE(Stored(unlimited));
  SetSetting(R"({"id":"s","log":{"logCountLimit":{"maxCount":3}}})");
  // Three entries are stored by now (doc, unlevelled and unlimited, as off was refused), so a
  // maxCount of 3 is already reached.
  json::object over{{"type", "操作记录"}};
  entries_->Create(c_, "p", "", "u1", over);
  EXPECT_EQ(over.at("id").as_string().size(), 24u);
  EXPECT_FALSE(Stored(over));
}

}  // namespace
}  // namespace oplog::logic

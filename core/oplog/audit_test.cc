// Entries of whole operations on every engine: stored here as the log service stores them
// when no platform log service is reachable, and never twice when one is tried first.
#include "core/oplog/face/audit.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "core/oplog/logic.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/testing/loopback.h"
#include "lib/testing/servers.h"
#include "platform/ops/operations.h"
#include "platform/testing/fake_grpc_server.h"
#include "platform/testing/loopback_services.h"

namespace oplog::logic {
namespace {

// Used both to script the fake server and to count its calls, so the two refer to the same method.
constexpr const char* kCreate = "/core.LogService/Create";

// Starts each test with a log table and no settings; a test that depends on settings stores them
// through SetSettings.
class AuditLogTest : public db::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped()) return;
    client_->CreateDB(project_);
    const auto& log = entity::LogSchema();
    client_->UpdateTable(c_, project_, log.TableName(), log.Table());
    log_ = NewLog(client_);
  }

  // Deletes the old settings before saving the new ones, so nothing of an earlier document stays
  // in force within a test.
  void SetSettings(const char* doc) {
    const auto& kind = entity::SettingSchemaNoStruct();
    client_->UpdateTable(c_, project_, kind.TableName(), kind.Table());
    db::QueryOption all;
    all.filter = json::object{{"id", json::object{{"$ne", ""}}}};
    client_->DeleteFilter(c_, project_, kind.TableName(), all);
    std::vector<db::Record> rows{{kind.ToEntity(json::Parse(doc).as_object()), &kind.Table()}};
    client_->Save(c_, project_, kind.TableName(), &rows);
  }

  // Reads the table through the client instead of through log_. Within a test each Record call
  // uses a type of its own, so the number of rows found is the number of times that one entry was
  // stored.
  std::vector<json::object> Stored(const std::string& type) {
    db::QueryOption q;
    q.filter = json::object{{"type", type}};
    db::Holder h;
    client_->FindFilter(c_, project_, entity::LogSchema().TableName(), std::move(q), &h);
    std::vector<json::object> out;
    for (auto& row : h.rows) out.push_back(entity::LogSchema().FromEntity(row));
    return out;
  }

  // An empty user leaves the "user" key out altogether, which is the case that falls to root.
  static json::object Entry(const std::string& type, const std::string& user) {
    json::object e{{"type", type}, {"diff", "done"}, {"remoteAddr", "10.0.0.7"}};
    if (!user.empty()) e["user"] = json::object{{"id", user}};
    return e;
  }

  std::shared_ptr<Log> log_;
};

TEST_P(AuditLogTest, StoredHereWithTheDefaultsOfTheLogService) {
  // 删除备份 is switched off by the save rule and 导出操作日志 is given a level; 表记录归档 appears in neither,
  // so it shows the plain defaults.
  SetSettings(R"({"id":"s","logSaveRule":{"删除备份":false},
      "log":{"logLevel":[{"name":"高","logType":{"导出操作日志":true}}]}})");
  auto audit = NewAuditLog(client_, log_, "root");
  audit->Record(c_, project_, Entry("导出操作日志", "u1"));
  audit->Record(c_, project_, Entry("表记录归档", ""));
  audit->Record(c_, project_, Entry("删除备份", "u1"));

  const auto exported = Stored("导出操作日志");
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0].at("user").at("id"), "u1");
  EXPECT_EQ(exported[0].at("message"), "导出操作日志") << "the message comes from the type";
  EXPECT_EQ(exported[0].at("level"), "高");
  EXPECT_EQ(exported[0].at("remoteAddr"), "10.0.0.7");
  EXPECT_EQ(exported[0].at("diff"), "done");

  const auto archived = Stored("表记录归档");
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0].at("user").at("id"), "root") << "an entry of no user is root's";
  EXPECT_TRUE(Stored("删除备份").empty()) << "the save rule keeps the type out";

  // Two entries are stored by now, the export and the archiving, so a maxCount of 2 is already
  // reached. The new settings carry no save rule, which leaves the limit as the reason for turning
  // the next entry away.
  SetSettings(R"({"id":"s","log":{"logCountLimit":{"maxCount":2}}})");
  audit->Record(c_, project_, Entry("恢复备份", "u1"));
  EXPECT_TRUE(Stored("恢复备份").empty()) << "the count limit is reached";
}

// With credentials the platform's log service is tried first. Whatever its failure (a
// port that refuses, a call that stored the entry and then failed), the entry is stored
// once; a call that succeeds leaves nothing here.
TEST_P(AuditLogTest, ARemoteFailureStoresTheEntryHereOnce) {
  // The socket is held until the end of the test, so that no other program can take the port and
  // start accepting connections on it.
  const int refusing = testing_support::BindLoopback(0);
  ASSERT_GE(refusing, 0);
  const std::string closed = "127.0.0.1:" + std::to_string(testing_support::PortOf(refusing));
  platform::fakes::LoopbackServices unreachable{closed, closed};
  platform::ops::Operations unreachable_ops(unreachable.services());
  // The returned function keeps a reference to `ops`, so the Operations object has to outlive the
  // audit log that calls it.
  auto through = [](platform::ops::Operations& ops) -> RemoteLog {
    return [&ops](const ctx::Context& c, const std::string& project, const json::object& entry) {
      json::value reply = json::object();
      ops.CreateLog(c, project, json::value(entry), &reply);
    };
  };
  NewAuditLog(client_, log_, "root", through(unreachable_ops))->Record(c_, project_, Entry("导出操作日志", "u1"));
  EXPECT_EQ(Stored("导出操作日志").size(), 1u) << "a refused connection";

  // A service of the same database that stored the entry and answered a failure.
  RemoteLog stored_then_failed = [this](const ctx::Context& c, const std::string& project, const json::object& entry) {
    // The entry is stored from a copy, and the exception hands nothing back to the caller. The
    // single row expected below therefore depends on the entry carrying its id before it is passed
    // in: an id made up here would be unknown to the retry, which would then add a second row.
    json::object copy = entry;
    CreateEntry(c, project, *client_, *log_, "", "root", copy);
    throw std::runtime_error("reply lost");
  };
  NewAuditLog(client_, log_, "root", stored_then_failed)->Record(c_, project_, Entry("上传备份", "u1"));
  EXPECT_EQ(Stored("上传备份").size(), 1u) << "the retry here keeps the id the service stored";

  platform::fakes::FakeGrpcServer grpc;
  grpc.Script(kCreate, platform::fakes::Reply::Of(platform::fakes::Response::Ok("{}")));
  // Only the first address leads to the fake server; the second is still the refusing port.
  platform::fakes::LoopbackServices reachable{grpc.address(), closed};
  platform::ops::Operations reachable_ops(reachable.services());
  NewAuditLog(client_, log_, "root", through(reachable_ops))->Record(c_, project_, Entry("下载备份", "u1"));
  EXPECT_TRUE(Stored("下载备份").empty());
  // An empty table alone could also mean that the entry was lost, so the count confirms that it
  // reached the service, and exactly once.
  ASSERT_EQ(grpc.CallCount(kCreate), 1u);
  testing_support::ResetClose(refusing);
}

DB_INSTANTIATE_ON_EVERY_ENGINE(AuditLogTest);

}  // namespace
}  // namespace oplog::logic

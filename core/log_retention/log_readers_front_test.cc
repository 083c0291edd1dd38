// What each reader sees of the log and of its archive, through every way in that the
// service ships (the HTTP list, read by id and export of the log, the archive's search,
// read and restore, and the gRPC LogService), on each engine with the real caller check.
// Root and administrators see every entry; any other user sees the entries about records
// his record filters grant, those needing a model permission he holds, and of the entries
// about no record only his own; in the archive a user without record filters sees nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "api/api.pb.h"
#include "core/app/front_test_fixture.h"
#include "core/core.grpc.pb.h"
#include "core/log_retention/store.h"
#include "lib/cache/login_info.h"
#include "lib/db/client_test_support.h"
#include "lib/entity/kinds.h"
#include "lib/grpc/test_support.h"
#include "lib/redis/client.h"
#include "lib/testing/command_output.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"

namespace log_retention {
namespace {

using Ids = std::set<std::string>;

// Each entry carries its own address, which is how the exported workbook names it.
constexpr const char* kEntries[] = {
    R"({"id":"e-root-login","type":"登录成功","remoteAddr":"10.0.0.1","user":{"id":"root"},"time":"2024-05-01T08:00:00Z"})",
    R"({"id":"e-alice","type":"修改密码","remoteAddr":"10.0.0.2","user":{"id":"alice"},"time":"2024-05-01T08:01:00Z"})",
    R"({"id":"e-granted","type":"表记录修改","remoteAddr":"10.0.0.3","user":{"id":"root"},
        "table":{"id":"m1"},"tableData":{"id":"rec1"},"time":"2024-05-01T08:02:00Z"})",
    // carol's own, yet about a record she is not granted.
    R"({"id":"e-ungranted","type":"表记录修改","remoteAddr":"10.0.0.4","user":{"id":"carol"},
        "table":{"id":"m1"},"tableData":{"id":"rec2"},"time":"2024-05-01T08:03:00Z"})",
    R"({"id":"e-permission","type":"表记录修改","remoteAddr":"10.0.0.5","user":{"id":"root"},
        "table":{"id":"m2"},"tableData":{"id":"r9"},"needPermission":"m2.view","time":"2024-05-01T08:04:00Z"})",
};
const Ids kAll{"e-root-login", "e-alice", "e-granted", "e-ungranted", "e-permission"};

json::object AnyOfTheEntries() {
  json::array ids;
  for (const std::string& id : kAll) ids.emplace_back(id);
  return json::object{{"id", {{"$in", std::move(ids)}}}};
}

class LogReadersTest : public app::testing::FrontTest<> {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    if (!client_) return;
    ConnectRedis();
    if (!redis_) return;
    CreateTables({&entity::LogSchema()});
    client_->CreateTable(c_, project_, std::string(store::kArchiveTable), entity::LogSchema().Table());
    Serve({"路由", "设置", "请求检查", "操作日志写入", "画面存储", "模型存储", "数据权限存储", "角色存储", "用户存储",
           "用户", "角色", "数据权限", "操作日志", "日志管理"});
    SaveDocs(entity::UserSchema(), {R"({"id":"adm","name":"adm","isSuper":true})", R"({"id":"alice","name":"alice"})",
                                    R"({"id":"carol","name":"carol"})"});
    SaveDocs(entity::TableSchema(), {R"({"id":"m1","title":"泵站"})"});
    // Both hold the permission of m2; carol's record filter grants rec1 of m1.
    cache::SetLogin(c_, *redis_, project_, "alice", json::Parse(R"({"id":"alice","tableFilterPermission":["m2.view"]})"));
    cache::SetLogin(c_, *redis_, project_, "carol",
                    json::Parse(R"({"id":"carol","tableFilterPermission":["m2.view"],
                                    "nodeInUser":[{"tableId":"m1","data":["rec1"],"all":false}]})"));
    Seed();
  }
  void TearDown() override {
    if (redis_) redis_->Del({project_ + ":loginInfo"});
    FrontTest::TearDown();
  }

  // The five entries in the log and in its archive, as they were.
  void Seed() {
    for (const std::string_view table : {std::string_view("log"), store::kArchiveTable}) {
      db::QueryOption q;
      q.filter = AnyOfTheEntries();
      client_->DeleteFilter(c_, project_, table, std::move(q));
      std::vector<db::Record> rows;
      for (const char* doc : kEntries) {
        rows.push_back({entity::LogSchema().ToEntity(json::Parse(doc).as_object()), &entity::LogSchema().Table()});
      }
      client_->Save(c_, project_, table, &rows);
    }
  }
  Ids Stored(std::string_view table) {
    db::Holder h{{}, &entity::LogSchema().Table()};
    db::QueryOption q;
    q.filter = AnyOfTheEntries();
    client_->FindFilter(c_, project_, table, std::move(q), &h);
    Ids out;
    for (const auto& r : h.rows) out.insert(r.Text("id"));
    return out;
  }

  // The five entries only: reads leave entries of their own (the export's).
  static std::string Option() {
    return http_test::QueryParam(R"({"filter":{"id":{"$in":["e-root-login","e-alice","e-granted","e-ungranted",
        "e-permission"]}},"project":{"id":1},"withCount":true})");
  }
  static Ids IdsOf(const std::string& body) {
    Ids out;
    const json::value list = json::Parse(body);
    for (const auto& e : list.as_array()) out.emplace(e.at("id").as_string());
    return out;
  }
  // The listed entries; a refusal or a count that differs from the list fails the cell.
  Ids Listed(const std::string& path, const std::string& user) {
    const auto r = Call("GET", path + Option(), "", user);
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status != 200) return {};
    const Ids ids = IdsOf(r.body);
    EXPECT_EQ(r.Header("count"), std::to_string(ids.size()));
    return ids;
  }
  // The entries read one by one: a hidden one is an empty document.
  Ids ReadOneByOne(const std::string& path, const std::string& user) {
    Ids out;
    for (const std::string& id : kAll) {
      const auto r = Call("GET", path + id, "", user);
      EXPECT_EQ(r.status, 200) << id << ": " << r.body;
      const json::value doc = json::Parse(r.body);
      if (doc.is_object() && !doc.as_object().empty()) {
        EXPECT_EQ(doc.at("id"), json::value(id));
        out.insert(id);
      }
    }
    return out;
  }
  // The entries of the exported workbook, known by their addresses.
  Ids Exported(const std::string& user) {
    const auto r = Call("GET", "/core/log/export/excel" + Option(), "", user);
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string file = std::filesystem::temp_directory_path() / ("log-readers-" + project_ + ".xlsx");
    std::ofstream(file, std::ios::binary) << r.body;
    const std::string rows = testing_support::CommandOutput(
        "/usr/bin/python3 -c \"import openpyxl,sys\nws=openpyxl.load_workbook(sys.argv[1])['Sheet1']\n"
        "for row in ws.iter_rows(values_only=True): print(row[3])\n\" '" + file + "'");
    std::filesystem::remove(file);
    Ids out;
    for (const char* doc : kEntries) {
      const json::value entry = json::Parse(doc);
      if (rows.find(std::string(entry.at("remoteAddr").as_string()) + "\n") != std::string::npos) {
        out.emplace(entry.at("id").as_string());
      }
    }
    return out;
  }
  // Each entry restored on its own from a fresh archive: the ones that moved.
  Ids Restored(const std::string& user) {
    Ids out;
    for (const std::string& id : kAll) {
      Seed();
      db::QueryOption q;
      q.filter = json::object{{"id", id}};
      client_->DeleteFilter(c_, project_, "log", std::move(q));
      const auto r = Call("POST", "/core/archivedlog/restore/" + id, "", user);
      if (r.status != 200) {
        EXPECT_TRUE(Stored("log").count(id) == 0 && Stored(store::kArchiveTable).count(id) == 1)
            << "a refused restore moved " << id;
        continue;
      }
      EXPECT_TRUE(Stored("log").count(id) == 1 && Stored(store::kArchiveTable).count(id) == 0) << id;
      out.insert(id);
    }
    Seed();
    return out;
  }
  // The gRPC list and reads by id; each cell must agree with the other.
  Ids ThroughLogService(const std::string& user) {
    auto stub = core::LogService::NewStub(served_->channel);
    const rpc_test::Metadata md{{"authorization", served_->TokenOf(project_, user)}, {"x-request-project", project_}};
    api::QueryRequest q;
    q.set_query(R"({"filter":{"id":{"$in":["e-root-login","e-alice","e-granted","e-ungranted","e-permission"]}},
                    "project":{"id":1},"withCount":true})");
    api::Response reply;
    EXPECT_TRUE(rpc_test::Call(*stub, &core::LogService::Stub::Query, q, reply, md).ok());
    EXPECT_TRUE(reply.status()) << reply.info();
    const Ids listed = IdsOf(reply.result());
    EXPECT_EQ(reply.count(), static_cast<int64_t>(listed.size()));
    Ids read;
    for (const std::string& id : kAll) {
      api::GetOrDeleteRequest get;
      get.set_id(id);
      api::Response one;
      EXPECT_TRUE(rpc_test::Call(*stub, &core::LogService::Stub::Get, get, one, md).ok());
      if (one.result() != "{}") read.insert(id);
    }
    EXPECT_EQ(read, listed) << "LogService reads by id what it lists";
    return listed;
  }
};

TEST_P(LogReadersTest, EachReaderSeesTheEntriesHisRightsGrantThroughEveryWayIn) {
  const Ids alice_log{"e-alice", "e-permission"};       // her own, and through her permission
  const Ids carol{"e-granted", "e-permission"};         // her record filter and her permission
  struct Way {
    const char* name;
    std::function<Ids(const std::string& user)> read;
    std::map<std::string, Ids> visible;  // by caller
  };
  const std::vector<Way> ways = {
      {"list", [&](const std::string& u) { return Listed("/core/log", u); },
       {{"root", kAll}, {"adm", kAll}, {"alice", alice_log}, {"carol", carol}}},
      {"read by id", [&](const std::string& u) { return ReadOneByOne("/core/log/", u); },
       {{"root", kAll}, {"adm", kAll}, {"alice", alice_log}, {"carol", carol}}},
      {"export", [&](const std::string& u) { return Exported(u); },
       {{"root", kAll}, {"adm", kAll}, {"alice", alice_log}, {"carol", carol}}},
      // Without record filters the archive shows nothing, not even one's own.
      {"archive search", [&](const std::string& u) { return Listed("/core/archivedlog", u); },
       {{"root", kAll}, {"adm", kAll}, {"alice", {}}, {"carol", carol}}},
      {"archive read", [&](const std::string& u) { return ReadOneByOne("/core/archivedlog/", u); },
       {{"root", kAll}, {"adm", kAll}, {"alice", {}}, {"carol", carol}}},
      // An administrator's route.
      {"restore", [&](const std::string& u) { return Restored(u); },
       {{"root", kAll}, {"adm", kAll}, {"alice", {}}, {"carol", {}}}},
      {"LogService", [&](const std::string& u) { return ThroughLogService(u); },
       {{"root", kAll}, {"adm", kAll}, {"alice", alice_log}, {"carol", carol}}},
  };
  for (const Way& way : ways) {
    for (const auto& [user, visible] : way.visible) {
      SCOPED_TRACE(std::string(way.name) + " by " + user);
      EXPECT_EQ(way.read(user), visible);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LogReadersTest,
                         ::testing::Values(db::testing::EngineKind::kSQLite, db::testing::EngineKind::kPostgres,
                                           db::testing::EngineKind::kMySQL),
                         db::testing::EngineName);

}  // namespace
}  // namespace log_retention

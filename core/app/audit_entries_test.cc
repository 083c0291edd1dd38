// The entries of whole operations (the log export, backups, the one-time archive) through
// the routes a user calls, on every engine, in the wiring the service ships: without the
// platform's credentials they are stored by the service itself; with credentials and the
// platform unreachable they are stored here, once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app/config.h"
#include "core/app/testing/record_write_front_test_support.h"
#include "lib/http/query_escape.h"
#include "lib/json/fields.h"
#include "lib/testing/loopback.h"
#include "platform/client/client.h"
#include "platform/client/test_doubles.h"

namespace {

using record::write::testing::FrontTest;

constexpr const char* kAuditedMeters = R"({"id":"meters","title":"Meters","schema":{"properties":{
    "name":{"type":"string","title":"名称"}}}})";

// How the deployment reaches the platform.
enum class PlatformReach { kNone, kWithoutCredentials, kUnreachable };

class AuditEntriesTest : public FrontTest {
 protected:
  void AddModules(std::set<std::string>& used) override {
    used.insert({"设置接口", "系统变量存储", "系统变量", "部门存储", "目录存储", "表记录", "站内信", "站点", "组件", "OAuth应用",
                 "操作日志", "表记录归档", "备份"});
  }
  void Configure(app::config::Config& s) override {
    root_ = testing_support::MakeTempDir("audit-entries");
    s.backup = root_ + "/backup";
    s.file_server = root_ + "/files";
    s.max_free_disk_space_for_backup = 1;
  }
  void OfferBeforeModules(frame::Graph& graph) override {
    if (platform_ == PlatformReach::kNone) return;
    platform::client::Config api;
    if (platform_ == PlatformReach::kUnreachable) {
      api.type = "project";
      api.project_id = project_;
      api.ak = "ak-1";
      api.sk = "sk-1";
      api.timeout = 5;
      refusing_ = testing_support::BindLoopback(0);
      const std::string closed = "127.0.0.1:" + std::to_string(testing_support::PortOf(refusing_));
      registry_.Set("core", {{"core-1", "core", "", {}, {"grpc://" + closed, "http://" + closed}}});
    }
    graph.Offer(std::make_shared<platform::client::Client>(api, registry_));
  }
  void TearDown() override {
    FrontTest::TearDown();
    if (refusing_ >= 0) testing_support::ResetClose(refusing_);
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  static std::string Q(const std::string& json) { return "?query=" + http::QueryEscape(json); }

  // The entries of the type GET /core/log lists, once `want` of them are there (or the
  // limit passed, which the test's expectation then shows). An entry is stored whole in
  // one step, its local copy after a failed remote call included: a second copy would be
  // there by the time the first is seen.
  json::array Entries(const std::string& type, size_t want = 1) {
    const std::string path = "/core/log" + Q(R"({"filter":{"type":")" + type + R"("},"project":{"diff":1,"user":1}})");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    json::array found;
    for (;;) {
      auto r = Call("GET", path, "");
      EXPECT_EQ(r.status, 200) << r.body;
      json::value v = r.status == 200 ? json::Parse(r.body) : json::value(json::array());
      if (v.is_array()) found = std::move(v.as_array());
      if (found.size() >= want || std::chrono::steady_clock::now() > until) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void EachKindLandsOnce() {
    SaveModel(json::Parse(kAuditedMeters).as_object());
    SaveUser(kRoot, true);
    ASSERT_FALSE(Post("meters", R"({"id":"a","name":"na"})").empty());

    ASSERT_EQ(Call("GET", "/core/log/export/excel", "").status, 200);
    auto refused = Call("GET", "/core/log/export/excel" + Q(R"({"groupBy":{"t":"$type"}})"), "");
    EXPECT_EQ(refused.status, 400) << refused.body;
    json::array exports = Entries("导出操作日志", 2);
    ASSERT_EQ(exports.size(), 2u) << "the failed export keeps its entry too";
    int failed = 0;
    for (const auto& e : exports) failed += json::TextAt(e.as_object(), "diff").find("失败") != std::string::npos;
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(exports[0].at("user").at("id"), kRoot);

    auto started = Call("GET", "/core/backup/export" + Q(R"({"name":"b1"})"), "");
    ASSERT_EQ(started.status, 200) << started.body;
    const json::array backups = Entries("备份数据");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_NE(json::TextAt(backups[0].as_object(), "diff").find("成功"), std::string::npos);

    auto archived = Call("GET", "/core/tabledataarchive/instantArchive" +
                                    Q(R"({"filter":{"table":"meters","name":{"$in":["na"]}}})"), "");
    ASSERT_EQ(archived.status, 200) << archived.body;
    EXPECT_EQ(Entries("表记录归档").size(), 1u);
  }

  PlatformReach platform_ = PlatformReach::kNone;
  platform::client::testing::MemoryRegistry registry_;
  int refusing_ = -1;
  std::string root_;
};

TEST_P(AuditEntriesTest, WithoutAPlatformClient) { EachKindLandsOnce(); }

class ShippedAuditEntriesTest : public AuditEntriesTest {
 protected:
  void SetUp() override {
    platform_ = PlatformReach::kWithoutCredentials;
    AuditEntriesTest::SetUp();
  }
};
TEST_P(ShippedAuditEntriesTest, WithAPlatformClientWithoutCredentials) { EachKindLandsOnce(); }

class UnreachableAuditEntriesTest : public AuditEntriesTest {
 protected:
  void SetUp() override {
    platform_ = PlatformReach::kUnreachable;
    AuditEntriesTest::SetUp();
  }
};
TEST_P(UnreachableAuditEntriesTest, WithCredentialsAndThePlatformUnreachable) { EachKindLandsOnce(); }

DB_INSTANTIATE_ON_EVERY_ENGINE(AuditEntriesTest);
DB_INSTANTIATE_ON_EVERY_ENGINE(ShippedAuditEntriesTest);
DB_INSTANTIATE_ON_EVERY_ENGINE(UnreachableAuditEntriesTest);

}  // namespace

#include "core/app/timed_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/app/clients/pending_mq.h"
#include "core/app/config.h"
#include "core/app/modules.h"
#include "core/backup/cycle_logic.h"
#include "core/log_retention/logic_impl.h"
#include "core/frame/module/projects.h"
#include "core/router/router.h"
#include "lib/http/app.h"
#include "lib/http/factory.h"
#include "lib/http/test_server.h"
#include "lib/cron/schedule.h"
#include "lib/cron/scheduler.h"
#include "lib/testing/captured_log.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"

namespace app {
namespace {

// The entries the scheduler holds, in the order they were added (ids rise).
std::vector<std::pair<cron::Scheduler::EntryID, cron::Scheduler::Status>> Entries(const cron::Scheduler& s) {
  std::vector<std::pair<cron::Scheduler::EntryID, cron::Scheduler::Status>> entries;
  for (cron::Scheduler::EntryID id = 1; id < 1000; ++id) {
    if (auto status = s.StatusOf(id)) entries.emplace_back(id, *status);
  }
  return entries;
}

// The settings of a whole service on the real servers; none when one is missing (the
// test then stands skipped, or failed in CI).
void ServiceSettings(std::shared_ptr<config::Config>* out) {
  std::string redis, etcd, mqtt;
  REQUIRE_SERVER(redis, "CORE_TEST_REDIS");
  REQUIRE_SERVER(etcd, "CORE_TEST_ETCD");
  REQUIRE_SERVER(mqtt, "CORE_TEST_MQTT");
  std::string influx;
  REQUIRE_SERVER(influx, "CORE_TEST_INFLUXDB");
  const std::string dir = testing_support::MakeTempDir("core-timed-");
  auto settings = std::make_shared<config::Config>();
  settings->app.root.user_name = "root";
  settings->app.redis.addrs = {redis};
  settings->app.etcd.endpoints = {etcd};
  settings->app.etcd.dial_timeout = 10;
  settings->app.jwt_auth.signing_key = "timed-key";
  settings->app.gorm.db_type = "sqlite3";
  settings->app.gorm.sqlite3.path = dir + "/core.db";
  settings->app.tsdb.influx.addr = "http://" + influx;
  settings::MQ& mq = settings->app.mq;
  mq.mq_type = "mqtt";
  mq.mqtt.host = mqtt.substr(0, mqtt.rfind(':'));
  mq.mqtt.port = std::stoi(mqtt.substr(mqtt.rfind(':') + 1));
  mq.mqtt.connect_timeout = 10;
  mq.mqtt.client_id_prefix = "core-timed";

  *out = settings;
}

// A project list that cannot be read until the test lets it.
class HeldProjects : public frame::Projects {
 public:
  std::vector<json::object> List(const ctx::Context&) const override {
    ++reads_;
    if (!open_) throw std::runtime_error("项目服务不可用");
    return {json::object{{"id", "default"}}};
  }
  void Open() { open_ = true; }
  int reads() const { return reads_; }

 private:
  mutable std::atomic<int> reads_{0};
  std::atomic<bool> open_{false};
};

// The whole start order on real servers, then the timed work: the token refresh, the daily
// archive and clean at midnight, then the realtime flush every second land on the process
// scheduler in that order (none of them at the modules' build), and the retention cycles
// are started and stopped last in the chain's order of adding.
TEST(TimedWork, JobsInStartOrder) {
  std::shared_ptr<config::Config> settings;
  ServiceSettings(&settings);
  if (!settings) return;
  const settings::MQ& mq = settings->app.mq;
  frame::Graph graph(settings);
  graph.Offer(std::make_shared<PendingMQ>(mq));  // as start-up opens it
  CleanupChain chain;
  frame::BuildModules(StartOrder(), graph, chain);
  ASSERT_TRUE(graph.scheduler);
  const size_t before = Entries(*graph.scheduler).size();
  auto retention = graph.Use<log_retention::logic::CycleLogic>();
  EXPECT_FALSE(retention->Resumed()) << "the module itself started the retention cycles";

  const auto now = std::chrono::system_clock::now();
  StartTimedWork(graph, chain);
  const auto after = Entries(*graph.scheduler);
  ASSERT_EQ(after.size(), before + 4);
  const auto midnight = cron::Parse(kDailyJobExpression)->Next(now);
  const cron::Scheduler::Status& token = after[before].second;
  EXPECT_LT(token.next_run, midnight) << "the token refresh comes first and runs within the day";
  EXPECT_EQ(after[before + 1].second.next_run, midnight) << "the archive";
  EXPECT_EQ(after[before + 2].second.next_run, midnight) << "the clean";
  const auto& flush = after[before + 3].second;
  EXPECT_LE(flush.next_run, std::chrono::system_clock::now() + std::chrono::seconds(1)) << "the flush, every second";
  // It runs every second, on and on.
  const auto ran = flush.run_count;
  for (int i = 0; i < 3000; ++i) {
    const auto status = graph.scheduler->StatusOf(after[before + 3].first);
    if (status && status->run_count >= ran + 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(graph.scheduler->StatusOf(after[before + 3].first)->run_count, ran + 2);
  ASSERT_FALSE(chain.Names().empty());
  EXPECT_EQ(chain.Names().front(), "日志保留") << "added last, so stopped first";

  for (int i = 0; i < 3000 && !retention->Resumed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(retention->Resumed());
  chain.Run();
}

// While the project list cannot be read, start-up stays at the backup set-up: the servers
// answer, the token refresh and the daily jobs are not there yet, and each failed read is
// logged. Once it can be read, the rest follows.
TEST(TimedWork, ProjectListFailingHoldsStartUpAtTheBackupSetUp) {
  std::shared_ptr<config::Config> settings;
  ServiceSettings(&settings);
  if (!settings) return;
  frame::Graph graph(settings);
  graph.Offer(std::make_shared<PendingMQ>(settings->app.mq));
  auto projects = std::make_shared<HeldProjects>();
  graph.Offer<frame::Projects>(projects);
  CleanupChain chain;
  const auto modules = frame::BuildModules(StartOrder(), graph, chain);
  RegisterRoutes(modules, *graph.router);
  http::Settings hs;
  hs.server_name = "core";
  http_test::EngineServer server(http::BuildEngine(hs, http::Http{graph.router, {}}, nullptr));
  graph.Use<backup::cycle::BackupCycle>()->SetRetry(std::chrono::milliseconds(20));
  const size_t before = Entries(*graph.scheduler).size();

  testing_support::CapturedLog log;
  std::atomic<bool> started{false};
  std::thread start([&] {
    StartTimedWork(graph, chain);
    started = true;
  });
  for (int i = 0; i < 3000 && projects->reads() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(projects->reads(), 3);
  EXPECT_GT(http_test::Fetch("GET", server.Url("/core/backupCycle"), {}).status, 0) << "the servers answer";
  EXPECT_FALSE(started.load());
  EXPECT_EQ(Entries(*graph.scheduler).size(), before) << "nothing after the backup set-up has started";
  EXPECT_GE(log.Count("ERROR", "初始化周期备份定时任务失败:查询项目错误,项目服务不可用"), 2);

  projects->Open();
  start.join();
  EXPECT_EQ(Entries(*graph.scheduler).size(), before + 4) << "the token refresh, the archive, the clean, the flush";
  chain.Run();
}

// A job the scheduler refuses is logged with its name and expression; the jobs after it
// are still registered.
TEST(TimedWork, RefusedRegistrationLogged) {
  cron::Scheduler scheduler;
  auto add = [&scheduler](const std::string& expression) { scheduler.AddFunc(expression, [] {}); };
  testing_support::CapturedLog log;
  AddTimedJobs({{"表记录归档", "0 0 25 * * ?", add}, {"表记录清理", kDailyJobExpression, add}});
  EXPECT_EQ(log.Count("ERROR", "表记录归档"), 1);
  EXPECT_EQ(log.Count("ERROR", "0 0 25 * * ?"), 1);
  EXPECT_EQ(log.Count("ERROR", "表记录清理"), 0);
  EXPECT_EQ(Entries(scheduler).size(), 1u);
}

}  // namespace
}  // namespace app

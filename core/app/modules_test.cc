#include "core/app/modules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/app/config/config.h"
#include "lib/redis/client.h"
#include "lib/testing/servers.h"

namespace app {
namespace {

// Each fallible module of the start order failing in turn, with real servers where there
// are any: the error is the failing module's own, and the modules built before it are
// closed newest first.
TEST(ObjectGraph, FailureTable) {
  std::string redis;
  REQUIRE_SERVER(redis, "CORE_TEST_REDIS");
  std::string etcd;
  REQUIRE_SERVER(etcd, "CORE_TEST_ETCD");
  const std::string dir = testing_support::MakeTempDir("core-graph-");
  const std::vector<std::string> head = {"Redis客户端", "静态文件", "路由"};
  auto before = [&head](std::vector<std::string> newest) {
    newest.insert(newest.end(), head.begin(), head.end());
    return newest;
  };
  struct Case {
    std::string name;
    std::function<void(settings::App&)> break_step;
    std::string error;                  // found in the error text
    std::vector<std::string> cleanups;  // in the order they run
  } cases[] = {
      {"Redis unreachable", [](settings::App& s) { s.redis.addrs = {"127.0.0.1:1"}; }, "Redis客户端Ping错误",
       {"静态文件", "路由"}},
      {"empty signing key", [](settings::App& s) { s.jwt_auth.signing_key.clear(); }, "SigningKey", before({})},
      {"negative lifetime", [](settings::App& s) { s.jwt_auth.expired = -1; }, "Expired", before({})},
      {"no etcd endpoints", [](settings::App& s) { s.etcd.endpoints.clear(); }, "no available endpoints",
       before({"令牌签发"})},
      {"etcd unreachable", [](settings::App& s) { s.etcd = {{"127.0.0.1:1"}, 1, "", "", {}}; },
       "context deadline exceeded", before({"令牌签发"})},
      {"SQL client", [](settings::App& s) { s.gorm.db_type = "oracle"; }, "", before({"平台客户端", "etcd客户端", "令牌签发"})},
      {"message queue", [](settings::App&) {}, "未知mq类型",
       before({"设置", "定时任务", "数据库客户端", "平台客户端", "etcd客户端", "令牌签发"})},
  };
  for (const auto& c : cases) {
    auto settings = std::make_shared<config::Config>();
    settings::App& s = settings->app;
    s.redis.addrs = {redis};
    s.etcd.endpoints = {etcd};
    s.etcd.dial_timeout = 10;
    s.jwt_auth.signing_key = "graph-key";
    s.gorm.db_type = "sqlite3";
    s.gorm.sqlite3.path = dir + "/core.db";
    s.mq.mq_type = "pigeon";  // every case fails before or at the queue
    c.break_step(s);

    Graph graph(settings);
    CleanupChain chain;
    std::string error;
    try {
      BuildModules(StartOrder(), graph, chain);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(chain.Names(), c.cleanups) << c.name;
    chain.Run();
    if (graph.redis && c.cleanups.size() > 2) {
      EXPECT_THROW(graph.redis->Get("k"), std::exception) << c.name << ": the Redis client is closed";
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace app

#include "core/app/injector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/app/config/config.h"
#include "lib/redis/client.h"
#include "lib/testing/servers.h"

namespace app {
namespace {

// Each fallible step of the graph failing in turn, with real servers where there are any:
// the error is the failing constructor's own, and the clean-ups of what was built before
// run newest first.
TEST(ObjectGraph, FailureTable) {
  std::string redis;
  REQUIRE_SERVER(redis, "CORE_TEST_REDIS");
  const std::string dir = testing_support::MakeTempDir("core-graph-");
  struct Case {
    std::string name;
    std::function<void(settings::App&)> break_step;
    std::string error;                    // found in the error text
    std::vector<std::string> cleanups;  // in the order they run
  } cases[] = {
      {"Redis unreachable", [](settings::App& s) { s.redis.addrs = {"127.0.0.1:1"}; }, "Redis客户端Ping错误", {}},
      {"empty signing key", [](settings::App& s) { s.jwt_auth.signing_key.clear(); }, "SigningKey", {"Redis客户端"}},
      {"negative lifetime", [](settings::App& s) { s.jwt_auth.expired = -1; }, "Expired", {"Redis客户端"}},
      {"SQL client", [](settings::App& s) { s.gorm.db_type = "oracle"; }, "", {"Redis客户端"}},
      {"message queue", [](settings::App&) {}, "未知mq类型",
       {"定时任务", "数据库客户端", "Redis客户端"}},
  };
  for (const auto& c : cases) {
    settings::App& s = config::C().app;
    s = settings::App{};
    s.redis.addrs = {redis};
    s.jwt_auth.signing_key = "graph-key";
    s.gorm.db_type = "sqlite3";
    s.gorm.sqlite3.path = dir + "/core.db";
    s.mq.mq_type = "pigeon";  // every case fails before or at the queue
    c.break_step(s);

    Injector injector;
    CleanupChain chain;
    std::string error;
    try {
      BuildInjector(injector, chain);
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(chain.Names(), c.cleanups) << c.name;
    chain.Run();
    if (injector.redis && !c.cleanups.empty()) {
      EXPECT_THROW(injector.redis->Get("k"), std::exception) << c.name << ": the Redis client is closed";
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace app

#include "core/app/modules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "core/app/config.h"
#include "core/app/clients/pending_mq.h"
#include "core/record/write/logic.h"
#include "lib/acquisition/client.h"
#include "lib/cache/caches.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/expr/context.h"
#include "lib/redis/client.h"
#include "lib/testing/servers.h"

namespace app {
namespace {

// Settings that reach the test servers, the SQL database a file in dir.
std::shared_ptr<config::Config> ServerSettings(const std::string& redis, const std::string& etcd,
                                               const std::string& dir) {
  auto settings = std::make_shared<config::Config>();
  settings::App& s = settings->app;
  s.redis.addrs = {redis};
  s.etcd.endpoints = {etcd};
  s.etcd.dial_timeout = 10;
  s.jwt_auth.signing_key = "graph-key";
  s.gorm.db_type = "sqlite3";
  s.gorm.sqlite3.path = dir + "/core.db";
  // The time-series client pings its store at start-up.
  if (auto influx = testing_support::ServerAddress("CORE_TEST_INFLUXDB")) s.tsdb.influx.addr = "http://" + *influx;
  return settings;
}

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
       before({"变更通知", "令牌签发"})},
      {"etcd unreachable", [](settings::App& s) { s.etcd = {{"127.0.0.1:1"}, 1, "", "", {}}; },
       "context deadline exceeded", before({"变更通知", "令牌签发"})},
      {"SQL client", [](settings::App& s) { s.gorm.db_type = "oracle"; }, "", before({"平台客户端", "etcd客户端", "变更通知", "令牌签发"})},
      {"message queue", [](settings::App&) {}, "未知mq类型",
       before({"定时任务", "数据库客户端", "平台客户端", "etcd客户端", "变更通知", "令牌签发"})},
  };
  // The start order in its tiers, printed with the table: the frame and the shared clients,
  // then every store module, then every logic module, never a module of an earlier tier
  // after one of a later.
  const char* const kTierNames[] = {"frame", "stores", "logic"};
  std::string printed;
  frame::Tier tier = StartOrder().front().tier;
  for (const auto& entry : StartOrder()) {
    EXPECT_GE(static_cast<int>(entry.tier), static_cast<int>(tier)) << entry.name << " stands after a later tier";
    if (printed.empty() || entry.tier != tier) printed += std::string(printed.empty() ? "" : "\n") + kTierNames[static_cast<int>(entry.tier)] + ":";
    tier = entry.tier;
    printed += " " + entry.name;
  }
  std::cout << "start order\n" << printed << "\n";
  // Each case once with the queue connected at its step and once opened ahead, as start-up
  // does: the failure is reported at the same step either way.
  for (const bool ahead : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(ahead ? "queue opened ahead" : "queue opened at its step");
      auto settings = ServerSettings(redis, etcd, dir);
      settings::App& s = settings->app;
      s.mq.mq_type = "pigeon";  // every case fails before or at the queue
      c.break_step(s);

      frame::Graph graph(settings);
      if (ahead) graph.Offer(std::make_shared<PendingMQ>(s.mq));
      CleanupChain chain;
      std::string error;
      try {
        frame::BuildModules(StartOrder(), graph, chain);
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
  }
  std::filesystem::remove_all(dir);
}

// The whole order on real servers: the caches and the data acquisition are
// offered, and a template expression's record read travels through the caches
// to the data acquisition, whose department reads are refused clearly until
// their domain is built.
TEST(ObjectGraph, CachesReadThroughTheDataAcquisition) {
  std::string redis, etcd, mqtt;
  REQUIRE_SERVER(redis, "CORE_TEST_REDIS");
  REQUIRE_SERVER(etcd, "CORE_TEST_ETCD");
  REQUIRE_SERVER(mqtt, "CORE_TEST_MQTT");
  std::string influx;
  REQUIRE_SERVER(influx, "CORE_TEST_INFLUXDB");
  const std::string dir = testing_support::MakeTempDir("core-graph-");
  auto settings = ServerSettings(redis, etcd, dir);
  settings::App& s = settings->app;
  s.mq.mq_type = "mqtt";
  s.mq.mqtt.host = mqtt.substr(0, mqtt.rfind(':'));
  s.mq.mqtt.port = std::stoi(mqtt.substr(mqtt.rfind(':') + 1));
  s.mq.mqtt.connect_timeout = 10;
  s.mq.mqtt.client_id_prefix = "core-graph";

  frame::Graph graph(settings);
  graph.Offer(std::make_shared<PendingMQ>(s.mq));  // as start-up opens it
  CleanupChain chain;
  frame::BuildModules(StartOrder(), graph, chain);
  ASSERT_TRUE(graph.mq);
  auto caches = graph.Use<cache::Caches>();
  auto acquire = graph.Use<acquisition::DataAquisitionClient>();
  auto records = graph.Use<expr::Records>();
  ASSERT_TRUE(caches && acquire && records);

  const ctx::Context c = ctx::Background();
  // The catalog reads reach the catalog store.
  const entity::Schema& catalogs = entity::CatalogSchema();
  graph.db->UpdateTable(c, "graph", catalogs.TableName(), catalogs.Table());
  std::vector<db::Record> catalog{{catalogs.ToEntity(json::object{{"id", "c1"}, {"name", "lines"}}), &catalogs.Table()}};
  graph.db->Save(c, "graph", catalogs.TableName(), &catalog);
  json::value read;
  acquire->Get(c, "catalog", "graph", "c1", &read);
  ASSERT_TRUE(read.is_object()) << json::Marshal(read);
  EXPECT_EQ(read.as_object().at("name"), "lines");
  try {
    records->Department(c, "graph", "d1");
    ADD_FAILURE() << "a department read answered";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("查询接口错误"), std::string::npos) << e.what();
  }
  // The model writes reach the model logic, which is built after the caches.
  acquire->Post(c, "table", "graph", json::object{{"id", "gm1"}, {"title", "图模型"}}, nullptr);
  json::value model;
  acquire->Get(c, "table", "graph", "gm1", &model);
  ASSERT_TRUE(model.is_object()) << json::Marshal(model);
  EXPECT_EQ(model.as_object().at("title"), "图模型");

  // A model's records reach the record reads of the store tier: the owner comes back as
  // the user it names, without its password.
  graph.db->UpdateTable(c, "graph", entity::UserSchema().TableName(), entity::UserSchema().Table());
  std::vector<db::Record> user{{entity::UserSchema().ToEntity(json::object{{"id", "u1"}, {"name", "ann"},
                                                                           {"password", "secret"}}),
                                &entity::UserSchema().Table()}};
  graph.db->Save(c, "graph", entity::UserSchema().TableName(), &user);
  acquire->Post(c, "table", "graph",
                json::Parse(R"({"id":"gm2","title":"泵","schema":{"properties":{"name":{"type":"string"},
                  "owner":{"type":"object","relateTo":"User"}}}})"),
                nullptr);
  record::write::logic::InputParam in;
  in.project = "graph";
  in.table_id = "gm2";
  in.user_id = graph.root_user();
  in.doc = json::object{{"id", "r1"}, {"name", "pump"}, {"owner", "u1"}};
  graph.Use<record::write::logic::Records>()->Create(c, in);
  {
    json::value found;
    acquire->QueryData(c, "graph", "gm2", json::Parse(R"({"filter":{"name":"pump"},"project":{"name":1,"owner":1,"owner.name":1}})"), &found);
    ASSERT_TRUE(found.is_array()) << json::Marshal(found);
    ASSERT_EQ(found.as_array().size(), 1u) << json::Marshal(found);
    const json::object& r1 = found.as_array().front().as_object();


    EXPECT_EQ(r1.at("id"), "r1");
    EXPECT_EQ(r1.at("name"), "pump");
    EXPECT_EQ(r1.at("_table"), "gm2");
    ASSERT_TRUE(r1.at("owner").is_object()) << json::Marshal(r1);
    EXPECT_EQ(r1.at("owner").as_object().at("name"), "ann");
    EXPECT_FALSE(r1.at("owner").as_object().contains("password"));
  }
  chain.Run();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace app

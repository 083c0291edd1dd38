/*
 * Checks that loosely typed settings, given as JSON or as a YAML file with environment variables
 * over it, reach the typed fields of settings::App. The DecodeInto tests parse a JSON literal and
 * decode it onto a record in memory, covering accepted forms, durations, untouched fields and
 * refusals. The ScanFile test goes the longer way through a file on disk and variables named by
 * dotted path. It works on process-wide state, the global Store and the environment, so it clears
 * the first before scanning and unsets its variables afterwards.
 */
#include "core/frame/config/service_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "lib/config/decode.h"
#include "lib/config/error.h"
#include "lib/config/scan.h"
#include "lib/config/store.h"
#include "lib/db/settings.h"
#include "lib/testing/servers.h"

namespace config {
namespace {

// Decodes onto a default-constructed App, so a field the JSON does not name shows its default. A
// top level that is not an object throws in as_object, before any decoding.
settings::App DecodeApp(std::string_view json) {
  settings::App app;
  DecodeInto(boost::json::parse(json).as_object(), app);
  return app;
}

// Keys match whatever their case ("servername", "PRINTCONFIG"), numbers and flags may come as
// text, and a key no field has, such as NoSuchKey, is passed over with all it holds.
TEST(DecodeInto, LooseValuesAsFilesAndTheEnvironmentGiveThem) {
  const settings::App app = DecodeApp(R"({
    "servername": "core", "PRINTCONFIG": "true", "Swagger": 1,
    "Log": {"Level": "5", "RotationSize": 100, "RotationCount": "7"},
    "Etcd": {"Endpoints": "127.0.0.1:2379,127.0.0.1:2380", "DialTimeout": "",
             "AutoSyncInterval": "1m30s"},
    "Redis": {"Addrs": "127.0.0.1:6379", "PoolSize": 10.0},
    "Server": {"Metadata": {"Zone": "a", "weight": 3}, "HTTP": {"Port": "9000", "Timeout": "60"}},
    "Endpoints": [{"Host": "10.0.0.1", "metadata": {"k": "v"}}, {"Host": "10.0.0.2"}],
    "API": {"Services": {"flow": {"Metadata": {"x": "y"}}}, "Timeout": "5"},
    "MQ": {"Kafka": {"Partition": "3", "AutoCommit": false}},
    "Cache": {"HashExpire": "30"},
    "Version": 4.0, "Platform": true, "NoSuchKey": {"deep": [1, 2]}
  })");
  EXPECT_EQ(app.server_name, "core");
  EXPECT_TRUE(app.print_config);
  EXPECT_TRUE(app.swagger);
  EXPECT_EQ(app.log.level, 5u);
  EXPECT_EQ(app.log.rotation_size, 100);
  EXPECT_EQ(app.log.rotation_count, 7u);
  // A list given as one text is split at its commas; without a comma, as in Redis.Addrs, it
  // becomes a list of one.
  EXPECT_EQ(app.etcd.endpoints, (std::vector<std::string>{"127.0.0.1:2379", "127.0.0.1:2380"}));
  // Empty text is accepted for a number and reads as 0 instead of failing.
  EXPECT_EQ(app.etcd.dial_timeout, 0);
  EXPECT_EQ(app.etcd.auto_sync_interval, std::chrono::seconds(90));
  EXPECT_EQ(app.redis.addrs, (std::vector<std::string>{"127.0.0.1:6379"}));
  // 10.0 passes for an integer because it has no fraction; the 1.5 given as a port further down is
  // refused.
  EXPECT_EQ(app.redis.pool_size, 10);
  // Unlike field names, the keys of a string map keep their case, and the number 3 is stored as
  // text.
  EXPECT_EQ(app.server.metadata, (settings::StringMap{{"Zone", "a"}, {"weight", "3"}}));
  EXPECT_EQ(app.server.http.port, 9000);
  EXPECT_EQ(app.server.http.timeout, 60u);
  // An ASSERT, since the lines after it index into the list.
  ASSERT_EQ(app.endpoints.size(), 2u);
  EXPECT_EQ(app.endpoints[0].host, "10.0.0.1");
  EXPECT_EQ(app.endpoints[0].metadata.at("k"), "v");
  EXPECT_EQ(app.endpoints[1].host, "10.0.0.2");
  EXPECT_EQ(app.api.services.at("flow").metadata.at("x"), "y");
  EXPECT_EQ(app.api.timeout, 5u);
  EXPECT_EQ(app.mq.kafka.partition, 3);
  EXPECT_EQ(app.mq.kafka.auto_commit, false);
  EXPECT_EQ(app.cache.hash_expire, 30);
  // The JSON has no key for this optional, so it stays without a value, which differs from false.
  EXPECT_FALSE(app.tsdb.influx2.use_gzip.has_value());
  // Into a text field, the whole number 4.0 is written without its fraction and true becomes "1".
  EXPECT_EQ(app.version, "4");
  EXPECT_EQ(app.platform, "1");
}

// A number without a unit counts nanoseconds, quoted or not: 3000000000 / 10^9 = 3 s. With a unit,
// fractions work too: 1.5h is 90 minutes.
TEST(DecodeInto, DurationAsNanosecondsOrText) {
  struct Case {
    std::string json;
    std::chrono::nanoseconds want;
  } cases[] = {
      {R"("10s")", std::chrono::seconds(10)},
      {R"("1.5h")", std::chrono::minutes(90)},
      {R"("250ms")", std::chrono::milliseconds(250)},
      {R"("2000000000")", std::chrono::seconds(2)},  // a YAML number arrives as text
      {"3000000000", std::chrono::seconds(3)},
      {R"("0")", std::chrono::nanoseconds(0)},
  };
  for (const auto& c : cases) {
    // The case is spliced in as raw JSON, so its own quotes decide whether the decoder meets a
    // text or a number.
    const settings::App app = DecodeApp(R"({"Etcd": {"AutoSyncInterval": )" + c.json + "}}");
    EXPECT_EQ(app.etcd.auto_sync_interval, c.want) << c.json;
  }
}

TEST(DecodeInto, FieldsWithoutKeyKeepTheirValues) {
  settings::App app;
  app.server_name = "kept";
  app.redis.addrs = {"a"};
  // A null acts like a missing key: ServerName keeps the value set above and is not emptied.
  DecodeInto(boost::json::parse(R"({"RunMode": "release", "ServerName": null})").as_object(), app);
  EXPECT_EQ(app.server_name, "kept");
  EXPECT_EQ(app.redis.addrs, std::vector<std::string>{"a"});
  EXPECT_EQ(app.run_mode, "release");
  EXPECT_EQ(app.cache.hash_expire, 600) << "the caches' hashes live 10 minutes unless set";
}

TEST(DecodeInto, ValuesAFieldCannotTakeNameTheField) {
  struct Case {
    // The path includes its quotes, so a match needs the whole path: 'Etcd' is not found in a
    // message about 'Etcd.AutoSyncInterval'. The two large numbers are 2^32 and 2^31, each one
    // past the 32-bit range, unsigned and signed.
    std::string json, path;
  } cases[] = {
      {R"({"Server": {"HTTP": {"Port": "90x"}}})", "'Server.HTTP.Port'"},
      {R"({"Server": {"HTTP": {"Port": 1.5}}})", "'Server.HTTP.Port'"},
      {R"({"Log": {"Level": -1}})", "'Log.Level'"},
      {R"({"Log": {"Level": 4294967296}})", "'Log.Level'"},
      {R"({"MQ": {"Kafka": {"Partition": "2147483648"}}})", "'MQ.Kafka.Partition'"},
      {R"({"PrintConfig": "yes please"})", "'PrintConfig'"},
      {R"({"Etcd": {"AutoSyncInterval": "10 parsecs"}})", "'Etcd.AutoSyncInterval'"},
      {R"({"Etcd": "127.0.0.1"})", "'Etcd'"},
      {R"({"ServerName": {"a": 1}})", "'ServerName'"},
      {R"({"Server": {"Metadata": ["a"]}})", "'Server.Metadata'"},
      {R"({"Endpoints": [{"Host": []}]})", "'Endpoints[0].Host'"},
  };
  for (const auto& c : cases) {
    try {
      DecodeApp(c.json);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.json << ": no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
  }
}

// The settings docs/configuration.md shows in their environment form, lists as comma-separated text
// over the lists of the shipped file.
struct AppRecord {
  settings::App app;
  // The name given here is the first part of each path, in the file ("App:") as in the variables
  // ("App.Server.HTTP.Port").
  template <class V> void Fields(V& v) { v("App", app); }
};

TEST(ScanFile, FirstSettingsInTheirEnvironmentForm) {
  Store::Global().Clear();
  const std::string dir = testing_support::MakeTempDir("config-env-form");
  std::vector<std::string> set_vars;
  // Remembers each name it sets, so that the loop at the end can unset exactly those.
  auto SetEnv = [&](const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
    set_vars.push_back(name);
  };
  const std::string file = dir + "/c.yaml";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before ScanFile reads it.
  std::ofstream(file) << "App:\n  Server:\n    HTTP:\n      Host: 127.0.0.1\n      Port: 9000\n"
                         "  CORS:\n    AllowOrigins: [http://old.example]\n";
  SetEnv("App.Server.HTTP.Host", "0.0.0.0");
  SetEnv("App.Server.HTTP.Port", "8080");
  SetEnv("App.FileServer.FileServer", "./files");
  SetEnv("App.CORS.Enable", "true");
  SetEnv("App.CORS.AllowOrigins", "http://a.example,http://b.example");
  SetEnv("App.CORS.AllowMethods", "GET,POST");
  SetEnv("App.GZIP.Enable", "true");
  SetEnv("App.GZIP.ExcludedExtentions", ".png,.zip");
  SetEnv("App.RateLimiter.Enable", "true");
  SetEnv("App.RateLimiter.Count", "50");
  AppRecord record;
  ScanFile(file, record);
  const settings::App& app = record.app;
  EXPECT_EQ(app.server.http.host, "0.0.0.0");
  EXPECT_EQ(app.server.http.port, 8080);
  EXPECT_EQ(app.file_server.file_server, "./files");
  EXPECT_TRUE(app.cors.enable);
  EXPECT_EQ(app.cors.allow_origins, (std::vector<std::string>{"http://a.example", "http://b.example"}));
  EXPECT_EQ(app.cors.allow_methods, (std::vector<std::string>{"GET", "POST"}));
  EXPECT_TRUE(app.gzip.enable);
  EXPECT_EQ(app.gzip.excluded_extentions, (std::vector<std::string>{".png", ".zip"}));
  EXPECT_TRUE(app.rate_limiter.enable);
  EXPECT_EQ(app.rate_limiter.count, 50);
  // The checks above are EXPECTs, which do not return on failure, so this clean-up still runs and
  // later tests in the process do not inherit the variables.
  for (const auto& name : set_vars) unsetenv(name.c_str());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace config

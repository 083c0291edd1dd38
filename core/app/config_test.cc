/*
 * Tests loading and printing of the settings record from the outside: YAML files are written to a
 * temporary folder, MustLoad reads them, and the captured output is searched for what must and
 * must not appear. Loads that should fail run as death tests, since MustLoad ends the process.
 * Printing as JSON is tested on a record filled in by hand, without a load.
 */
#include "core/app/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/crypto/settings.h"
#include "core/messaging/settings.h"
#include "lib/config/store.h"
#include "lib/testing/servers.h"

namespace app::config {
namespace {

class ConfigTest : public ::testing::Test {
 protected:
  // The config store is global to the process, so it is emptied before a test starts; otherwise
  // keys loaded by an earlier test could still be there.
  void SetUp() override {
    ::config::Store::Global().Clear();
    dir_ = testing_support::MakeTempDir("app-config");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The stream is a temporary, closed at the end of its statement, so the text is in the file
  // before the caller loads the returned path.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  std::string dir_;
};

// The odd spellings are deliberate input: "credentialkey" in lower case must still fill
// CredentialKey, the quoted "20" must arrive as a number, and the ENC(...) value must load as its
// clear text.
constexpr const char* kSecretsYaml = R"(App:
  ServerName: core
  RunMode: release
  PrintConfig: true
  Version: "9.9"
  Gorm:
    MySQL:
      Password: mysql-clear-pw
  JWTAuth:
    SigningKey: ""
  Redis:
    Password: ENC(cmVkaXMtY2xlYXItcHc=)
  API:
    SK: api-clear-sk
  TSDB:
    Influx2:
      Token: influx-clear-token
credentialkey: credential-clear-key
backup: ./backup
MaxFreeDiskSpaceForBackup: "20"
)";

TEST_F(ConfigTest, MustLoadWritesBothLinesWithSecretsMasked) {
  ::testing::internal::CaptureStderr();
  // The file names no etcd endpoints, yet both lines are expected: MustLoad writes the merged line
  // after the second pass whether or not that pass had a server to ask.
  const Config loaded = MustLoad(Write("config.yaml", kSecretsYaml));
  const std::string lines = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(loaded.app.server_name, "core");
  EXPECT_EQ(loaded.app.version, "9.9");  // the overwrite is the caller's
  EXPECT_EQ(loaded.app.redis.password, "redis-clear-pw");
  EXPECT_EQ(loaded.credential_key, "credential-clear-key");
  EXPECT_EQ(loaded.backup, "./backup");
  EXPECT_EQ(loaded.max_free_disk_space_for_backup, 20u);
  EXPECT_FALSE(loaded.IsDebugMode());

  EXPECT_NE(lines.find("文件配置: {App:{Version:9.9 ServerName:core RunMode:release"), std::string::npos) << lines;
  EXPECT_NE(lines.find("合并配置: {App:"), std::string::npos) << lines;
  // These are the loaded clear texts, so finding one would mean that a field was printed without
  // its mask. One search covers both lines, as they were captured together.
  for (const char* clear : {"mysql-clear-pw", "redis-clear-pw", "api-clear-sk", "influx-clear-token",
                            "credential-clear-key"}) {
    EXPECT_EQ(lines.find(clear), std::string::npos) << clear << " in " << lines;
  }
  EXPECT_NE(lines.find("Password:******"), std::string::npos);
  EXPECT_NE(lines.find("SigningKey: "), std::string::npos) << "an empty secret stays empty";
  // The closing brace pins CredentialKey as the last field of the record, the place where
  // Config::Fields visits it. A field added after it there breaks this check.
  EXPECT_NE(lines.find("CredentialKey:******}"), std::string::npos);
}

TEST_F(ConfigTest, MustLoadEndsTheProcessOnAFailedLoad) {
  // In this style the child process runs the test binary again from the start instead of
  // continuing from a fork, which suits a process that may hold threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // "high" is no number, so decoding fails after the file itself was read; the absent file below
  // fails one step earlier, at loading.
  const std::string bad = Write("bad.yaml", "App:\n  Server:\n    HTTP:\n      Port: high\n");
  EXPECT_EXIT(MustLoad(bad), ::testing::ExitedWithCode(1), "config local decode into struct err");
  EXPECT_EXIT(MustLoad(dir_ + "/absent.yaml"), ::testing::ExitedWithCode(1), "config local load err, ");
  const std::string etcd = Write("etcd.yaml", "App:\n  PrintConfig: true\n  Etcd:\n    Endpoints: [127.0.0.1:2379]\n");
  // The file pass prints its line before the connection error, so the pattern also proves the
  // order of the two passes. It needs a machine with no etcd server answering on that local port.
  EXPECT_EXIT(MustLoad(etcd), ::testing::ExitedWithCode(1), "文件配置: .*etcd conn err, ");
}

TEST_F(ConfigTest, MustLoadIsQuietWithoutPrintConfig) {
  const std::string quiet = Write("quiet.yaml", "App:\n  ServerName: core\n  PrintConfig: false\n");
  ::testing::internal::CaptureStderr();
  const Config loaded = MustLoad(quiet);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(loaded.app.server_name, "core");
  // The text searched for is the common end of both prefixes, so one search rules out the file
  // line and the merged line.
  EXPECT_EQ(lines.find("配置: "), std::string::npos) << lines;
}

TEST_F(ConfigTest, PrintWithJsonMasksSecretsAndUsesTheApiKeys) {
  Config config;
  config.app.print_config = true;
  config.app.server_name = "core";
  config.app.mq.rabbitmq.password = "rabbit-clear-pw";
  config.app.api.ak = "ak-1";
  config.app.api.sk = "sk-clear";
  config.app.api.services["flow"].metadata["zone"] = "a";
  config.credential_key = "credential-clear-key";
  config.crypto->sm2_private_key = "sm2-clear-private-key";
  config.messaging->wechat_token = "wechat-clear-verification-token";
  // Here the password sits inside a connection string, not in a field of its own, and must be
  // hidden all the same.
  config.app.tsdb.tdengine.addr = "root:taos-clear-pw@http(127.0.0.1:6041)/";
  config.app.tsdb.cassandra.password = "cassandra-clear-pw";
  config.app.tsdb.influx2.token = "influx2-clear-token";
  config.influx.password = "flux-clear-pw";
  ::testing::internal::CaptureStdout();
  PrintWithJSON(config);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("sm2-clear-private-key"), std::string::npos) << out;
  EXPECT_EQ(out.find("wechat-clear-verification-token"), std::string::npos) << out;

  // The indent grows by one space per level: "App" has one, its keys have two.
  EXPECT_TRUE(out.starts_with("{\n \"App\": {\n  \"Version\": \"\",\n  \"ServerName\": \"core\",")) << out;
  EXPECT_TRUE(out.ends_with("\n \"CredentialKey\": \"******\"\n}\n")) << out;
  // Pins the key names, their order and the nesting of the service map. The access key stays
  // readable while the secret key beside it is masked.
  EXPECT_NE(out.find("  \"API\": {\n   \"etcdConfig\": \"\",\n   \"metadata\": {},\n"
                     "   \"services\": {\n    \"flow\": {\n     \"metadata\": {\n      \"zone\": \"a\"\n"
                     "     }\n    }\n   },\n   \"type\": \"\",\n   \"projectId\": \"\",\n"
                     "   \"ak\": \"ak-1\",\n   \"sk\": \"******\",\n   \"timeout\": 0\n  },"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\"SigningKey\": \"\""), std::string::npos) << "an empty secret stays empty";
  for (const char* clear : {"rabbit-clear-pw", "sk-clear", "credential-clear-key", "taos-clear-pw", "cassandra-clear-pw",
                            "influx2-clear-token", "flux-clear-pw"}) {
    EXPECT_EQ(out.find(clear), std::string::npos) << clear;
  }

  // The same filled record must now print nothing, not even a line break, because PrintWithJSON
  // returns before writing.
  config.app.print_config = false;
  ::testing::internal::CaptureStdout();
  PrintWithJSON(config);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// A fresh Config is used per case, so the run mode alone decides; "Debug" would catch a comparison
// that ignores letter case.
TEST(ConfigRecord, DebugModeIsExactlyDebug) {
  struct Case {
    std::string run_mode;
    bool debug;
  } cases[] = {{"debug", true}, {"Debug", false}, {"", false}, {"release", false}, {"test", false}};
  for (const auto& c : cases) {
    Config config;
    config.app.run_mode = c.run_mode;
    EXPECT_EQ(config.IsDebugMode(), c.debug) << c.run_mode;
  }
}

}  // namespace
}  // namespace app::config

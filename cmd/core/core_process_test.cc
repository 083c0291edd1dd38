// Runs the built program as a child process: command line, start line, signals, exit
// statuses and configuration sources as an operator sees them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "lib/etcd/client.h"
#include "lib/grpc/test_support.h"
#include "lib/http/query_escape.h"
#include "lib/http/ws_test_client.h"
#include "lib/testing/http_client.h"
#include "lib/testing/loopback.h"
#include "lib/testing/own_mosquitto.h"
#include "lib/redis/own_redis_test_support.h"
#include "lib/testing/servers.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Checks the condition every 50 ms until it holds or `limit` (a minute) has passed.
template <class F>
bool Eventually(F condition, std::chrono::seconds limit = std::chrono::minutes(1)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// One run of the program with its output in files of a temporary folder.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
        const fs::path& cwd = {})
      : dir_(testing_support::MakeTempDir("core-proc-")) {
    pid_ = fork();
    if (pid_ == 0) {
      int out = open((dir_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open((dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv;
      std::string bin = CORE_BINARY;
      argv.push_back(bin.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  std::string Out() const { return ReadFile(dir_ / "stdout"); }
  std::string Err() const { return ReadFile(dir_ / "stderr"); }
  std::string All() const { return Out() + Err(); }
  pid_t pid() const { return pid_; }

  // Waits until the combined output holds `text`. The limits of these waits are far past
  // what a start or stop takes on a loaded machine; a passing run never reaches them.
  bool WaitFor(const std::string& text) const {
    return Eventually([&] { return All().find(text) != std::string::npos; });
  }

  void Signal(int sig) const { kill(pid_, sig); }

  // The exit status, or -1 when the process did not end in time or died by a signal.
  int Wait() {
    int status = 0;
    if (!Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool Running() {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

class ConfigDir {
 public:
  explicit ConfigDir(const std::string& yaml) : dir_(testing_support::MakeTempDir("core-conf-")) {
    fs::create_directories(dir_ / "configs");
    std::ofstream(dir_ / "configs" / "config.yaml") << yaml;
  }
  ~ConfigDir() { fs::remove_all(dir_); }
  fs::path dir() const { return dir_; }
  std::string file() const { return (dir_ / "configs" / "config.yaml").string(); }

 private:
  fs::path dir_;
};

// The servers start-up needs, as environment overrides of the configuration, and a
// free port for the HTTP server.
// A redis-server of this test process's own (ctest runs each case in a process of its own):
// the programs of the cases running side by side all serve the project "default", whose
// leases (the backup slot, the per-second flush) would otherwise be one for all of them.
const std::string& OwnRedisAddress() {
  static redisdb::testing::OwnRedis redis;
  static const std::string address = redis.WaitReady() ? redis.address() : std::string();
  return address;
}

std::map<std::string, std::string> ServerEnv(std::map<std::string, std::string> extra = {}) {
  std::map<std::string, std::string> env = std::move(extra);
  if (testing_support::ServerAddress("CORE_TEST_REDIS")) env.emplace("App.Redis.Addrs", OwnRedisAddress());
  if (auto etcd = testing_support::ServerAddress("CORE_TEST_ETCD")) env.emplace("App.Etcd.Endpoints", *etcd);
  if (auto mqtt = testing_support::ServerAddress("CORE_TEST_MQTT")) {
    env.emplace("App.MQ.MQType", "mqtt");
    env.emplace("App.MQ.MQTT.Host", mqtt->substr(0, mqtt->rfind(':')));
    env.emplace("App.MQ.MQTT.Port", mqtt->substr(mqtt->rfind(':') + 1));
  }
  if (auto influx = testing_support::ServerAddress("CORE_TEST_INFLUXDB")) {
    env.emplace("App.TSDB.Influx.Addr", "http://" + *influx);
  }
  env.emplace("App.Server.HTTP.Host", "127.0.0.1");
  env.emplace("App.Server.HTTP.Port", std::to_string(testing_support::FreeLoopbackPort()));
  env.emplace("App.Server.GRPC.Host", "127.0.0.1");
  env.emplace("App.Server.GRPC.Port", std::to_string(testing_support::FreeLoopbackPort()));
  env.emplace("App.JWTAuth.SigningKey", "process-test-signing-key");
  return env;
}

// One GET with the time limit a loaded machine keeps.
http_test::Reply Get(const std::string& url) {
  http_test::Options o;
  o.timeout_ms = 10000;
  return http_test::Fetch("GET", url, o);
}

#define REQUIRE_START_SERVERS()                  \
  do {                                           \
    std::string addr_of_;                        \
    REQUIRE_SERVER(addr_of_, "CORE_TEST_REDIS"); \
    REQUIRE_SERVER(addr_of_, "CORE_TEST_MQTT");  \
    REQUIRE_SERVER(addr_of_, "CORE_TEST_ETCD");  \
    REQUIRE_SERVER(addr_of_, "CORE_TEST_INFLUXDB"); \
  } while (0)

const char* kMinimalConfig = R"(App:
  ServerName: core
  RunMode: debug
  Log:
    Level: 4
    Output: stdout
  Gorm:
    DBType: sqlite3
    Sqlite3:
      Path: ./data/core.db
)";

TEST(CoreProcess, HelpAndVersion) {
  Child help({"--help"});
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.Out().find("Dovrin平台核心服务"), std::string::npos);
  EXPECT_NE(help.Out().find("-c,--conf"), std::string::npos);
  EXPECT_NE(help.Out().find("配置文件(.json,.yaml,.toml)"), std::string::npos);

  Child version({"--version"});
  EXPECT_EQ(version.Wait(), 0);
  EXPECT_EQ(version.Out(), std::string(CORE_BUILD_VERSION) + "\n");
}

TEST(CoreProcess, HangupKeepsServingAndTerminateStopsCleanly) {
  REQUIRE_START_SERVERS();
  ConfigDir conf(kMinimalConfig);
  auto env = ServerEnv();
  Child core({"-c", conf.file()}, env, conf.dir());
  std::string start = "服务启动，运行模式：debug，版本号：" + std::string(CORE_BUILD_VERSION) +
                      "，进程号：" + std::to_string(core.pid());
  ASSERT_TRUE(core.WaitFor(start)) << core.All();

  core.Signal(SIGHUP);
  ASSERT_TRUE(core.WaitFor("接收到信号[hangup]")) << core.All();
  // Still serving: a path that no route serves answers in the error body shape.
  std::string base = "http://127.0.0.1:" + env["App.Server.HTTP.Port"];
  http_test::Reply missing;
  Eventually([&] { return (missing = Get(base + "/core/nothing")).status != 0; });
  EXPECT_EQ(missing.status, 404) << core.All();
  EXPECT_NE(missing.body.find("100030003"), std::string::npos) << missing.body;
  EXPECT_TRUE(core.Running());
  // The embedded database sits where the settings name it.
  EXPECT_TRUE(fs::exists(conf.dir() / "data" / "core.db"));

  core.Signal(SIGTERM);
  EXPECT_EQ(core.Wait(), 0) << core.All();
  std::string out = core.All();
  EXPECT_NE(out.find("接收到信号[terminated]"), std::string::npos) << out;
  EXPECT_NE(out.find("服务退出"), std::string::npos) << out;
  // Without PrintConfig the settings are not printed; the missing key is warned of.
  EXPECT_EQ(out.find("文件配置"), std::string::npos) << out;
  EXPECT_EQ(out.find("合并配置"), std::string::npos) << out;
  EXPECT_NE(out.find("未设置CredentialKey"), std::string::npos) << out;
}

TEST(CoreProcess, DefaultConfigPathAndEnvironmentOverride) {
  REQUIRE_START_SERVERS();
  ConfigDir conf(kMinimalConfig);
  // No -c: ./configs/config.yaml of the working folder; the environment overrides it.
  Child core({}, ServerEnv({{"App.RunMode", "release"}, {"App.PrintConfig", "true"}, {"CredentialKey", "key-in-clear"}}),
             conf.dir());
  ASSERT_TRUE(core.WaitFor("服务启动，运行模式：release，")) << core.All();
  core.Signal(SIGINT);
  EXPECT_EQ(core.Wait(), 0) << core.All();
  std::string out = core.All();
  EXPECT_NE(out.find("文件配置: "), std::string::npos) << out;
  EXPECT_NE(out.find("合并配置: "), std::string::npos) << out;
  EXPECT_NE(out.find("CredentialKey:******"), std::string::npos) << out;
  EXPECT_EQ(out.find("key-in-clear"), std::string::npos) << out;
  EXPECT_EQ(out.find("未设置CredentialKey"), std::string::npos) << out;
}

TEST(CoreProcess, UnreadableConfigurationEndsWithStatusOne) {
  Child core({"-c", "/nonexistent/config.yaml"});
  EXPECT_EQ(core.Wait(), 1);
  EXPECT_NE(core.Err().find("config local load err"), std::string::npos) << core.Err();
}

TEST(CoreProcess, UndecryptableValueStopsStartUp) {
  ConfigDir conf(std::string(kMinimalConfig) + "  Platform: AES(bm90IGNpcGhlcg==)\n");
  Child core({"-c", conf.file()}, {{"CORE_CONFIG_KEY", "0123456789abcdef0123456789abcdef"}}, conf.dir());
  EXPECT_EQ(core.Wait(), 1);
  EXPECT_NE(core.Err().find("解析密码错误,"), std::string::npos) << core.Err();
}

TEST(CoreProcess, EmptyServerNameStopsStartUp) {
  REQUIRE_START_SERVERS();
  std::string config = kMinimalConfig;
  config.erase(config.find("  ServerName: core\n"), std::string("  ServerName: core\n").size());
  ConfigDir conf(config);
  Child core({"-c", conf.file()}, ServerEnv(), conf.dir());
  EXPECT_EQ(core.Wait(), 1) << core.All();
  EXPECT_NE(core.All().find("服务名为空"), std::string::npos) << core.All();
}

TEST(CoreProcess, UnknownQueueTypeStopsStartUp) {
  REQUIRE_START_SERVERS();
  ConfigDir conf(kMinimalConfig);
  auto env = ServerEnv();
  env["App.MQ.MQType"] = "pigeon";
  Child core({"-c", conf.file()}, env, conf.dir());
  EXPECT_EQ(core.Wait(), 1) << core.All();
  EXPECT_NE(core.All().find("未知mq类型"), std::string::npos) << core.All();
}

TEST(CoreProcess, EmptySigningKeyStopsStartUp) {
  REQUIRE_START_SERVERS();
  ConfigDir conf(kMinimalConfig);
  auto env = ServerEnv();
  env["App.JWTAuth.SigningKey"] = "";
  Child core({"-c", conf.file()}, env, conf.dir());
  EXPECT_EQ(core.Wait(), 1) << core.All();
  EXPECT_NE(core.All().find("JWTAuth.SigningKey"), std::string::npos) << core.All();
}

TEST(CoreProcess, FailedStartUpAfterTheSettingsEndsWithStatusOne) {
  ConfigDir conf(kMinimalConfig);
  // Nothing listens on port 1: the Redis client cannot be built.
  Child core({"-c", conf.file()}, {{"App.Redis.Addrs", "127.0.0.1:1"}}, conf.dir());
  EXPECT_EQ(core.Wait(), 1) << core.All();
  EXPECT_NE(core.All().find("Redis客户端Ping错误"), std::string::npos) << core.All();
  EXPECT_EQ(core.All().find("服务退出"), std::string::npos) << core.All();
}

// Both servers of the service, HTTP first; gRPC on the IPv6 any-address; a stop signal
// ends both and the process with status 0.
TEST(CoreProcess, ServesHttpThenGrpcAndStopsBoth) {
  REQUIRE_START_SERVERS();
  ConfigDir conf(kMinimalConfig);
  auto env = ServerEnv();
  env["App.Server.GRPC.Host"] = "::";
  const std::string grpc_port = env["App.Server.GRPC.Port"];
  Child core({"-c", conf.file()}, env, conf.dir());
  ASSERT_TRUE(core.WaitFor("gRPC服务监听地址：[::]:" + grpc_port)) << core.All();
  std::string out = core.All();
  EXPECT_LT(out.find("HTTP服务监听地址"), out.find("gRPC服务监听地址")) << out;

  auto channel = rpc_test::Dial("127.0.0.1:" + grpc_port);
  // The token check runs on every call outside its skip list...
  grpc::Status refused = rpc_test::CallRaw(*channel, "/core.UserService/GetCurrentUserInfo", "");
  EXPECT_EQ(refused.error_message(), "元数据中无Token认证信息");
  // ...and a call it lets pass reaches its provider: the application token of the login
  // domain, which wants the project of the call.
  grpc::Status status = rpc_test::CallRaw(*channel, "/core.AppService/GetToken", "");
  EXPECT_NE(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "无项目信息");

  // The script interpreter's library is loaded by the first script, not by the start.
  std::ifstream maps("/proc/" + std::to_string(core.pid()) + "/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(mapped.empty());
  EXPECT_EQ(mapped.find("javascriptcore"), std::string::npos);

  core.Signal(SIGTERM);
  EXPECT_EQ(core.Wait(), 0) << core.All();
  EXPECT_NE(core.All().find("服务退出"), std::string::npos) << core.All();
}

TEST(CoreProcess, ATakenGrpcPortStopsStartUp) {
  REQUIRE_START_SERVERS();
  const int fd = testing_support::BindLoopback(0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(listen(fd, 1), 0);

  ConfigDir conf(kMinimalConfig);
  auto env = ServerEnv();
  env["App.Server.GRPC.Port"] = std::to_string(testing_support::PortOf(fd));
  Child core({"-c", conf.file()}, env, conf.dir());
  EXPECT_EQ(core.Wait(), 1) << core.All();
  EXPECT_NE(core.All().find("failed to server: "), std::string::npos) << core.All();
  close(fd);
}

// The registry entry of the running process: written once both servers listen, with the
// HTTP endpoint first, and gone at once when the process stops.
TEST(CoreProcess, RegistersInEtcdAndDeregistersOnTerminate) {
  REQUIRE_START_SERVERS();
  ConfigDir conf(kMinimalConfig);
  auto env = ServerEnv();
  settings::Etcd etcd_settings;
  etcd_settings.endpoints = {*testing_support::ServerAddress("CORE_TEST_ETCD")};
  auto etcd = etcd::NewConn(etcd_settings);
  const std::string http_url = "http://127.0.0.1:" + env["App.Server.HTTP.Port"];
  const std::string grpc_url = "grpc://127.0.0.1:" + env["App.Server.GRPC.Port"];
  auto entry_key = [&] {
    for (const auto& kv : etcd->Range("/microservices/core/", true).kvs) {
      if (kv.value.find(http_url) != std::string::npos) return kv.key;
    }
    return std::string();
  };
  Child core({"-c", conf.file()}, env, conf.dir());
  ASSERT_TRUE(Eventually([&] { return !entry_key().empty(); })) << core.All();
  const std::string key = entry_key();
  const std::string value = etcd->Range(key).kvs.at(0).value;
  EXPECT_NE(value.find("\"endpoints\":[\"" + http_url + "\",\"" + grpc_url + "\"]"), std::string::npos) << value;
  EXPECT_EQ(key.size(), std::string("/microservices/core/").size() + 36) << key;

  core.Signal(SIGTERM);
  EXPECT_EQ(core.Wait(), 0) << core.All();
  EXPECT_TRUE(etcd->Range(key).kvs.empty()) << "the entry outlived the process";
}

// Settings kept in etcd under the service's EtcdConfig prefix reach the running service:
// a YAML key there turns the API document on.
TEST(CoreProcess, SettingsFromEtcdTurnTheApiDocumentOn) {
  REQUIRE_START_SERVERS();
  settings::Etcd etcd_settings;
  etcd_settings.endpoints = {*testing_support::ServerAddress("CORE_TEST_ETCD")};
  auto etcd = etcd::NewConn(etcd_settings);
  const std::string prefix =
      "/process-test/" + std::to_string(getpid()) + "-" + std::to_string(testing_support::FreeLoopbackPort()) + "/";
  etcd->Put(prefix + "core.yaml", "App:\n  Swagger: true\n");

  ConfigDir conf(kMinimalConfig);
  auto env = ServerEnv();
  env["App.EtcdConfig"] = prefix;
  const std::string doc_url = "http://127.0.0.1:" + env["App.Server.HTTP.Port"] + "/core/swagger/doc.json";
  Child core({"-c", conf.file()}, env, conf.dir());
  ASSERT_TRUE(core.WaitFor("gRPC服务监听地址")) << core.All();  // logged once both servers listen
  http_test::Reply doc = Get(doc_url);
  EXPECT_EQ(doc.status, 200) << doc.body << core.All();
  EXPECT_NE(doc.body.find("\"swagger\""), std::string::npos) << doc.body;

  core.Signal(SIGTERM);
  EXPECT_EQ(core.Wait(), 0) << core.All();
  etcd->Delete(prefix, true);
}

TEST(CoreProcess, UnreachableEtcdStopsStartUp) {
  REQUIRE_START_SERVERS();
  ConfigDir conf(kMinimalConfig);
  auto env = ServerEnv();
  env["App.Etcd.Endpoints"] = "127.0.0.1:1";
  env["App.Etcd.DialTimeout"] = "1";
  Child core({"-c", conf.file()}, env, conf.dir());
  EXPECT_NE(core.Wait(), 0) << core.All();
  EXPECT_NE(core.All().find("context deadline exceeded"), std::string::npos) << core.All();
}

}  // namespace

namespace {

// One text column of the row, read from the stopped program's SQLite file.
std::string StoredText(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out = "<no row>";
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The program may be running a write of its own (a daily job, a checkpoint): wait for it.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      out = text ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

http_test::Reply Send(const std::string& method, const std::string& url, const std::string& token, std::string body) {
  http_test::Options o;
  o.timeout_ms = 10000;
  o.headers = {"Content-Type: application/json"};
  if (!token.empty()) o.headers.push_back("Authorization: " + token);
  o.body = std::move(body);
  return http_test::Fetch(method, url, o);
}

}  // namespace

// A point value shown in its records, due only in an hour, is pending when the program is
// told to stop: it is written into its record before the program exits.
TEST(CoreProcess, TerminateWritesPendingPointValues) {
  REQUIRE_START_SERVERS();
  ConfigDir conf(kMinimalConfig);
  auto env = ServerEnv();
  Child core({"-c", conf.file()}, env, conf.dir());
  ASSERT_TRUE(core.WaitFor("服务已就绪")) << core.All();
  const std::string base = "http://127.0.0.1:" + env["App.Server.HTTP.Port"];

  const auto admin = Send("POST", base + "/core/register/admin", "", R"({"password":"process-Test-1"})");
  const std::string marker = R"("token":")";
  const auto at = admin.body.find(marker);
  ASSERT_NE(at, std::string::npos) << admin.body;
  const std::string token = admin.body.substr(at + marker.size(), admin.body.find('"', at + marker.size()) - at - marker.size());
  const auto model = Send("POST", base + "/core/t/schema", token,
                          R"({"id":"pump","title":"Pump","function":["device"],)"
                          R"("schema":{"properties":{"name":{"type":"string"},"level":{"type":"string"}}},)"
                          R"("device":{"tags":[{"id":"t1","name":"T1","showInTableSetting":)"
                          R"({"showInTable":true,"freshInterval":3600,"selectFieldKey":"level"}}]}})");
  ASSERT_EQ(model.status, 200) << model.body;
  const auto record = Send("POST", base + "/core/t/pump/d", token, R"({"id":"p1","name":"p"})");
  ASSERT_EQ(record.status, 200) << record.body;

  // A "data" session of the point shows when the program has the value (queued first).
  const std::string query = R"([{"tableId":"pump","id":"p1","tagId":"t1"}])";
  http_test::WsClient session(std::stoi(env["App.Server.HTTP.Port"]),
                              "/core/ws/data?token=" + http::QueryEscape(token) + "&query=" + http::QueryEscape(query));
  const std::string mqtt = *testing_support::ServerAddress("CORE_TEST_MQTT");
  const std::string publish = "mosquitto_pub -h " + mqtt.substr(0, mqtt.rfind(':')) + " -p " +
                              mqtt.substr(mqtt.rfind(':') + 1) +
                              R"( -t data/default/pump/p1 -m '{"fields":{"t1":"high"},"time":0}' >/dev/null 2>&1)";
  // The session is filed a moment after its handshake: publish again until it has a value.
  std::optional<std::string> frame;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!frame && std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(std::system(publish.c_str()), 0);
    frame = session.Read(std::chrono::seconds(1));
  }
  ASSERT_TRUE(frame) << core.All();
  EXPECT_NE(frame->find(R"("t1":"high")"), std::string::npos) << *frame;
  session.Close();
  const fs::path file = conf.dir() / "data" / "core.db";
  EXPECT_NE(StoredText(file, R"(SELECT "level" FROM "pump" WHERE "id" = 'p1')"), "high");  // an hour to go

  core.Signal(SIGTERM);
  ASSERT_EQ(core.Wait(), 0) << core.All();
  EXPECT_EQ(StoredText(file, R"(SELECT "level" FROM "pump" WHERE "id" = 'p1')"), "high");
}

namespace {

// The rows of a table in the stopped program's SQLite file, every column, ordered by id;
// `columns` narrows them.
std::string StoredRows(const fs::path& file, const std::string& table, const std::string& columns = "*") {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // The program may be running a write of its own (a daily job, a checkpoint): wait for it.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT " + columns + " FROM \"" + table + "\" ORDER BY \"id\"";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          const unsigned char* text = sqlite3_column_text(st, i);
          out += (i ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        out += "\n";
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

void Execute(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

std::string TextOf(const std::string& body, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const auto at = body.find(marker);
  if (at == std::string::npos) return "";
  return body.substr(at + marker.size(), body.find('"', at + marker.size()) - at - marker.size());
}

// The token of the administrator a fresh project's registration makes; "" when refused.
std::string RegisteredToken(const std::string& base) {
  return TextOf(Send("POST", base + "/core/register/admin", "", R"({"password":"process-Test-1"})").body, "token");
}

}  // namespace

// The tables of the program's database as a test reads and writes them with the program
// stopped: its SQLite file, or a PostgreSQL database of the test's own through psql.
struct Store {
  std::string config;  // the configuration's database section
  std::function<void(const std::string& sql)> exec;
  std::function<std::string(const std::string& table, const std::string& columns)> rows;
};

// The output of a command fed `input`.
std::string Shell(const std::string& command, const std::string& input = "") {
  const std::string in_file = testing_support::MakeTempDir("psql-") + "/in.sql";
  std::ofstream(in_file) << input;
  std::string out;
  if (FILE* p = popen((command + " < " + in_file).c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  fs::remove_all(fs::path(in_file).parent_path());
  return out;
}

// The process killed while a restore writes: every table and the project's library are as
// they were before the restore, or as the backup holds them, never half of each, once the
// restarted program has ended the dead job.
void KillARestore(const Store& store, const ConfigDir& conf) {
  // The registered administrator is the root user the backup routes admit.
  auto env = ServerEnv({{"App.Root.UserName", "root"}});
  std::optional<Child> core;
  core.emplace(std::vector<std::string>{"-c", conf.file()}, env, conf.dir());
  ASSERT_TRUE(core->WaitFor("服务已就绪")) << core->All();
  const std::string base = "http://127.0.0.1:" + env["App.Server.HTTP.Port"];
  const std::string token = RegisteredToken(base);
  ASSERT_FALSE(token.empty()) << core->All();
  const auto model = Send("POST", base + "/core/t/schema", token,
                          R"({"id":"meter","title":"Meter","schema":{"properties":{"name":{"type":"string"}}}})");
  ASSERT_EQ(model.status, 200) << model.body;
  auto call = [&](const std::string& path) {
    http_test::Options o;
    o.timeout_ms = 10000;
    o.headers = {"Authorization: " + token, "x-request-project: default"};
    return http_test::Fetch("GET", base + path, o);
  };
  // Enough rows that the restore's transaction is open for a while, and enough files that
  // the staging of the library takes a while too.
  std::string insert = "BEGIN;";
  for (int i = 0; i < 50000; ++i) {
    insert += "INSERT INTO meter (id, name) VALUES ('m" + std::to_string(i) + "', 'n" + std::to_string(i) + "');";
  }
  store.exec(insert + "COMMIT;");
  const fs::path library = conf.dir() / "data" / "media" / "mediaLibrary" / "default";
  fs::create_directories(library / "docs");
  for (int i = 0; i < 2000; ++i) std::ofstream(library / "docs" / ("f" + std::to_string(i) + ".txt")) << i;
  std::ofstream(library / "version.txt") << "backed up";

  auto started = call("/core/backup/export?query=" + http::QueryEscape(R"({"name":"k","item":{"fileServer":true}})"));
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string backup = TextOf(started.body, "id");
  ASSERT_TRUE(Eventually([&] {
    return call("/core/backup/" + backup).body.find(R"("status":"succeed")") != std::string::npos;
  })) << core->All();
  const std::string backed_up = store.rows("meter", "id, name");
  ASSERT_NE(backed_up, "");

  store.exec("UPDATE meter SET name = 'changed'; DELETE FROM meter WHERE id < 'm2';");
  std::ofstream(library / "version.txt", std::ios::trunc) << "changed";
  std::ofstream(library / "new.txt") << "new";
  auto dump = [&] { return store.rows("meter", "*") + store.rows("\"user\"", "*") + store.rows("\"table\"", "*"); };
  const std::string before = dump();
  const std::string para = R"({"id":")" + backup +
                           R"(","name":"r","moduleRules":{"table":3,"user":3},"item":{"fileServer":true}})";
  auto restore = call("/core/backup/import?query=" + http::QueryEscape(para));
  ASSERT_EQ(restore.status, 200) << restore.body;
  const std::string task = TextOf(restore.body, "id");
  // Killed once the checks passed and the staging and the writes began.
  Eventually([&] {
    return call("/core/taskmanager/" + task).body.find(R"("progress":0.1)") != std::string::npos;
  });
  core->Signal(SIGKILL);
  EXPECT_EQ(core->Wait(), -1);
  core.reset();

  // After the restart the dead job's lease lapses within its expiry, and the sweep of the
  // minute after ends the job and settles its trees.
  core.emplace(std::vector<std::string>{"-c", conf.file()}, env, conf.dir());
  ASSERT_TRUE(core->WaitFor("服务已就绪")) << core->All();
  EXPECT_TRUE(Eventually(
      [&] { return call("/core/backup/" + task).body.find(R"("status":"fail")") != std::string::npos; },
      std::chrono::seconds(180)))
      << call("/core/backup/" + task).body;
  core->Signal(SIGTERM);
  EXPECT_EQ(core->Wait(), 0);

  const bool untouched = dump() == before;
  const bool restored = store.rows("meter", "id, name") == backed_up;
  EXPECT_TRUE(untouched || restored) << "neither as before nor as backed up";
  // The library agrees with the tables, and nothing staged is left beside it.
  EXPECT_EQ(ReadFile(library / "version.txt"), untouched ? "changed" : "backed up");
  EXPECT_EQ(fs::exists(library / "new.txt"), untouched);
  EXPECT_TRUE(fs::exists(library / "docs" / "f1999.txt"));
  for (const auto& e : fs::directory_iterator(library.parent_path())) {
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
  }
  std::printf("the kill came %s the commit\n", untouched ? "before" : "after");
}

// The program serves before its broker is up: the ready line comes without it, the
// realtime subscriptions are made once the broker takes connections, and again after the
// broker restarts.
TEST(CoreProcess, ServesBeforeItsBrokerAndSubscribesOnEveryConnection) {
  REQUIRE_START_SERVERS();
  testing_support::OwnMosquitto broker;  // not started yet
  ConfigDir conf(kMinimalConfig);
  auto env = ServerEnv({{"App.MQ.MQType", "mqtt"},
                        {"App.MQ.MQTT.Host", "127.0.0.1"},
                        {"App.MQ.MQTT.Port", std::to_string(broker.port())}});
  Child core({"-c", conf.file()}, env, conf.dir());
  ASSERT_TRUE(core.WaitFor("服务已就绪")) << core.All();
  EXPECT_EQ(core.All().find("MQTT 已经连接"), std::string::npos) << core.All();
  const std::string base = "http://127.0.0.1:" + env["App.Server.HTTP.Port"];
  const std::string token = RegisteredToken(base);
  ASSERT_FALSE(token.empty());
  http_test::WsClient session(std::stoi(env["App.Server.HTTP.Port"]),
                              "/core/ws/tabledata?token=" + http::QueryEscape(token) +
                                  "&query=" + http::QueryEscape(R"([{"tableId":"m1","all":true}])"));
  // Published until the session has it: the subscription is made a moment after the
  // connection, and the session filed a moment after its handshake.
  const auto received = [&](const std::string& id) {
    const std::string publish = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.port()) +
                                " -t tabledata/default/m1/" + id + " -m '{}' >/dev/null 2>&1";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
      if (std::system(publish.c_str()) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      while (auto frame = session.Read(std::chrono::seconds(1))) {
        if (frame->find(R"("uid":")" + id + R"(")") != std::string::npos) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(broker.Start());
  EXPECT_TRUE(received("first")) << core.All();
  broker.Stop();
  ASSERT_TRUE(broker.Start());
  EXPECT_TRUE(received("again")) << core.All();
  const std::string out = core.All();
  EXPECT_LT(out.find("服务已就绪"), out.find("MQTT 已经连接")) << out;
}

const char* kLibrary = "FileServer: ./data/media\nMediaLibraryPath: mediaLibrary\n";

TEST(CoreProcess, AKilledRestoreLeavesEveryTableAndTreeWholeOnSQLite) {
  REQUIRE_START_SERVERS();
  ConfigDir conf(std::string(kMinimalConfig) + kLibrary);
  const fs::path file = conf.dir() / "data" / "core.db";
  Store store;
  store.exec = [file](const std::string& sql) { Execute(file, sql); };
  store.rows = [file](const std::string& table, const std::string& columns) {
    std::string name = table;
    if (name.front() == '"') name = name.substr(1, name.size() - 2);
    return StoredRows(file, name, columns);
  };
  KillARestore(store, conf);
}

TEST(CoreProcess, AKilledRestoreLeavesEveryTableAndTreeWholeOnPostgreSQL) {
  REQUIRE_START_SERVERS();
  std::string server;
  REQUIRE_SERVER(server, "CORE_TEST_POSTGRES");
  // A database of the test's own, its settings taken from the server's connection text.
  std::map<std::string, std::string> conn;
  std::istringstream words(server);
  for (std::string word; words >> word;) {
    if (const auto eq = word.find('='); eq != std::string::npos) conn[word.substr(0, eq)] = word.substr(eq + 1);
  }
  const std::string database = "killed_restore_" + std::to_string(getpid());
  const std::string psql = "psql -X -q -v ON_ERROR_STOP=1 -At \"" + server + "\"";
  Shell(psql + " -c 'DROP DATABASE IF EXISTS " + database + "' -c 'CREATE DATABASE " + database + "'");
  const std::string own = "psql -X -q -At -F '|' \"host=" + conn["host"] + " port=" + conn["port"] + " user=" +
                          conn["user"] + " dbname=" + database + "\"";
  ConfigDir conf(std::string("App:\n  ServerName: core\n  RunMode: debug\n  Log:\n    Level: 4\n    Output: stdout\n"
                             "  Gorm:\n    DBType: postgres\n    Postgres:\n      Host: ") +
                 conn["host"] + "\n      Port: " + conn["port"] + "\n      User: " + conn["user"] + "\n      DBName: " +
                 database + "\n      SSLMode: disable\n" + kLibrary);
  Store store;
  store.exec = [own](const std::string& sql) { Shell(own + " -f -", "SET search_path TO \"default\";\n" + sql); };
  store.rows = [own](const std::string& table, const std::string& columns) {
    return Shell(own + " -f -", "SET search_path TO \"default\";\nSELECT " + columns + " FROM " + table + " ORDER BY id;");
  };
  KillARestore(store, conf);
  Shell(psql + " -c 'DROP DATABASE IF EXISTS " + database + "'");
}

namespace {

// The database a killed export runs on: the settings that point the program at it and a
// way to fill the model's table past what an export reads in a moment.
struct KillEngine {
  const char* name;
  std::map<std::string, std::string> env;
  std::function<void(const fs::path& dir, int rows)> fill;
};

std::string Psql(const std::map<std::string, std::string>& pg, const std::string& db, const std::string& sql) {
  return "psql -q -v ON_ERROR_STOP=1 -h " + pg.at("host") + " -p " + pg.at("port") + " -U " + pg.at("user") + " -d " +
         db + " -c '" + sql + "' >/dev/null 2>&1";
}

// The program killed with SIGKILL while an export writes: once it runs again, the sweep ends
// the export's record and task "fail" (the lease of the dead job lapsed), removes its
// partial folder, and the download refuses the backup.
void KilledExportEndsFail(const KillEngine& engine) {
  ConfigDir conf(kMinimalConfig);
  auto env = ServerEnv({{"App.Root.UserName", "root"}});
  env.insert(engine.env.begin(), engine.env.end());
  const std::string base = "http://127.0.0.1:" + env["App.Server.HTTP.Port"];
  std::string token, backup;
  {
    Child core({"-c", conf.file()}, env, conf.dir());
    ASSERT_TRUE(core.WaitFor("服务已就绪")) << core.All();
    const auto admin = Send("POST", base + "/core/register/admin", "", R"({"password":"process-Test-1"})");
    token = TextOf(admin.body, "token");
    ASSERT_FALSE(token.empty()) << admin.body;
    const auto model = Send("POST", base + "/core/t/schema", token,
                            R"({"id":"meter","title":"Meter","schema":{"properties":{"name":{"type":"string"}}}})");
    ASSERT_EQ(model.status, 200) << model.body;
    // Enough rows that the export is still writing when the kill comes.
    engine.fill(conf.dir(), 300000);
    auto started = Send("GET", base + "/core/backup/export?query=" + http::QueryEscape(R"({"name":"k","item":{}})"),
                        token, "");
    ASSERT_EQ(started.status, 200) << started.body;
    backup = TextOf(started.body, "id");
    const fs::path partial = conf.dir() / "backup" / "default" / backup / "mongo";
    ASSERT_TRUE(Eventually([&] { return fs::exists(partial) && !fs::is_empty(partial); })) << core.All();
    core.Signal(SIGKILL);
    EXPECT_EQ(core.Wait(), -1);
  }
  const fs::path folder = conf.dir() / "backup" / "default" / backup;
  ASSERT_TRUE(fs::exists(folder)) << "the kill came before the export wrote";

  Child again({"-c", conf.file()}, env, conf.dir());
  ASSERT_TRUE(again.WaitFor("服务已就绪")) << again.All();
  auto record = [&] { return Send("GET", base + "/core/backup/" + backup, token, "").body; };
  auto task = [&] { return Send("GET", base + "/core/taskmanager/" + backup, token, "").body; };
  ASSERT_NE(record().find(R"("status":"running")"), std::string::npos)
      << "the export ended before the kill: " << record();
  // The dead job's lease lapses within its expiry; the sweep of the minute after ends it.
  EXPECT_TRUE(Eventually(
      [&] {
        return record().find(R"("status":"fail")") != std::string::npos &&
               task().find(R"("status":"fail")") != std::string::npos;
      },
      std::chrono::seconds(180)))
      << record() << "\n" << task();
  EXPECT_NE(record().find("任务运行中服务已停止，任务未完成"), std::string::npos) << record();
  EXPECT_FALSE(fs::exists(folder)) << "the partial backup stays";
  const auto download = Send("GET", base + "/core/backup/download/" + backup, token, "");
  EXPECT_EQ(download.status, 400);
  EXPECT_NE(download.body.find("120240005"), std::string::npos) << download.body;
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(), 0) << again.All();
}

}  // namespace

namespace {

// The lines of the program's output at ERROR level.
std::vector<std::string> ErrorLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.find("level=ERROR") != std::string::npos || line.find(" ERROR ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace

TEST(CoreProcess, AKilledExportEndsFailOnSQLite) {
  REQUIRE_START_SERVERS();
  KilledExportEndsFail({"SQLite", {}, [](const fs::path& dir, int rows) {
                          std::string insert = "BEGIN;";
                          for (int i = 0; i < rows; ++i) {
                            insert += "INSERT INTO \"meter\" (\"id\", \"name\") VALUES ('m" + std::to_string(i) + "', '" +
                                      std::string(40, 'n') + std::to_string(i) + "');";
                          }
                          Execute(dir / "data" / "core.db", insert + "COMMIT;");
                        }});
}

TEST(CoreProcess, AKilledExportEndsFailOnPostgreSQL) {
  REQUIRE_START_SERVERS();
  std::string text;
  REQUIRE_SERVER(text, "CORE_TEST_POSTGRES");
  std::map<std::string, std::string> pg;
  {
    std::istringstream in(text);
    std::string kv;
    while (in >> kv) pg[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
  }
  // A database of its own: the program's projects are its schemas.
  const std::string db = "killed_export_" + std::to_string(getpid());
  ASSERT_EQ(std::system(Psql(pg, pg["dbname"], "CREATE DATABASE " + db).c_str()), 0);
  KilledExportEndsFail({"PostgreSQL",
                        {{"App.Gorm.DBType", "postgres"},
                         {"App.Gorm.Postgres.Host", pg["host"]},
                         {"App.Gorm.Postgres.Port", pg["port"]},
                         {"App.Gorm.Postgres.User", pg["user"]},
                         {"App.Gorm.Postgres.DBName", db},
                         {"App.Gorm.Postgres.SSLMode", "disable"}},
                        [&](const fs::path&, int rows) {
                          ASSERT_EQ(std::system(Psql(pg, db,
                                                     "INSERT INTO \"default\".\"meter\" (\"id\", \"name\") SELECT "
                                                     "(chr(109) || g), (repeat(chr(110), 40) || g) FROM "
                                                     "generate_series(1, " + std::to_string(rows) + ") g")
                                                    .c_str()),
                                    0);
                        }});
  std::system(Psql(pg, pg["dbname"], "DROP DATABASE " + db + " WITH (FORCE)").c_str());
}

// A fresh database: the start, and a first session that touches what is made on first use
// (registration, a model and its records, history, an export, refusals, a wrong password),
// print no ERROR for a table or column not made yet, nor for a lost log entry.
TEST(CoreProcess, AFreshStartAndFirstSessionPrintNoErrorForWhatIsNotMadeYet) {
  REQUIRE_START_SERVERS();
  ConfigDir conf(kMinimalConfig);
  // Refused statements are logged, as by a deployment that watches its SQL failures; the
  // registered administrator is root.
  auto env = ServerEnv({{"App.Gorm.LogLevel", "2"}, {"App.Root.UserName", "root"}});
  Child core({"-c", conf.file()}, env, conf.dir());
  ASSERT_TRUE(core.WaitFor("服务已就绪")) << core.All();
  const std::string base = "http://127.0.0.1:" + env["App.Server.HTTP.Port"];

  const std::string token = RegisteredToken(base);
  ASSERT_FALSE(token.empty()) << core.All();
  const auto model = Send("POST", base + "/core/t/schema", token,
                          R"({"id":"pump","title":"Pump","function":["device"],)"
                          R"("schema":{"properties":{"name":{"type":"string","title":"名称"}}},)"
                          R"("device":{"tags":[{"id":"flow","name":"Flow"}]}})");
  ASSERT_EQ(model.status, 200) << model.body;
  ASSERT_EQ(Send("POST", base + "/core/t/pump/d", token, R"({"id":"p1","name":"p"})").status, 200);
  // What the rest answers is not the point here: only what the process prints.
  Send("GET", base + "/core/t/pump/d", token, "");
  Send("POST", base + "/core/data/query", token, R"([{"tableId":"pump","id":"p1","fields":["flow"],"where":["time > 0"]}])");
  Send("GET", base + "/core/log/export/excel", token, "");
  Send("GET", base + "/core/t/nothing/d", token, "");
  EXPECT_NE(Send("POST", base + "/core/auth/login", "", R"({"username":"root","password":"not-it-1"})").status, 200);

  core.Signal(SIGTERM);
  EXPECT_EQ(core.Wait(), 0) << core.All();
  std::vector<std::string> unmade;
  for (const std::string& line : ErrorLines(core.All())) {
    if (line.find("no such table") != std::string::npos || line.find("no such column") != std::string::npos ||
        line.find("日志失败") != std::string::npos) {
      unmade.push_back(line);
    }
  }
  EXPECT_TRUE(unmade.empty()) << testing::PrintToString(unmade);
}

// The built program with its shipped configuration (release mode) on servers of its own,
// each stopped in turn and started again: Redis, PostgreSQL, the MQTT broker, etcd and a
// platform service (the data service, a fake speaking its protocol, found through etcd,
// which also issues the platform token).
// While a server is away, every probe on HTTP and gRPC answers in time, in the service's
// error shape where it fails, with none of a library's, driver's or server's text; the
// process keeps running; once the server is back the probes answer as before.
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/api.pb.h"
#include "lib/etcd/client.h"
#include "lib/config/settings.h"
#include "lib/grpc/test_support.h"
#include "lib/testing/http_client.h"
#include "lib/testing/loopback.h"
#include "lib/testing/servers.h"
#include "platform/testing/fake_grpc_server.h"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;

// Waits for the condition, checking every 100 ms, at most `limit`; the limits below are far
// past what a loaded machine needs, so a passing run never reaches them.
bool Within(std::chrono::seconds limit, const std::function<bool()>& condition) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The export lines of a services folder's env file.
std::map<std::string, std::string> ServerEnvOf(const fs::path& file) {
  std::map<std::string, std::string> out;
  std::ifstream in(file);
  std::string line;
  const std::regex pattern(R"(^export ([A-Z_]+)=\"?(.*?)\"?$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, pattern)) out[m[1]] = m[2];
  }
  return out;
}

// "key=value ..." of a libpq connection text.
std::map<std::string, std::string> Words(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

// The program with its output in a file.
class Program {
 public:
  Program(const fs::path& dir, const std::map<std::string, std::string>& env) : log_(dir / "core.log") {
    pid_ = fork();
    if (pid_ == 0) {
      const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(out, 2);
      if (chdir(dir.c_str()) != 0) _exit(127);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::string bin = CORE_BINARY, flag = "-c", conf = std::string(CORE_SOURCE_DIR) + "/configs/config.yaml";
      char* argv[] = {bin.data(), flag.data(), conf.data(), nullptr};
      execv(bin.c_str(), argv);
      _exit(127);
    }
  }
  ~Program() {
    if (pid_ <= 0 || ended_) return;
    kill(pid_, SIGTERM);
    if (!Within(std::chrono::seconds(30), [&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; })) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Log() const { return ReadAll(log_); }
  bool Running() {
    if (ended_) return false;
    ended_ = waitpid(pid_, nullptr, WNOHANG) == pid_;
    return !ended_;
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// What a probe answered: the HTTP status (or gRPC's status code, 0 for OK), the answer's
// own code (0: success), and the texts a caller reads.
struct Answer {
  bool answered = false;  // within its limit, in a shape the probe reads
  long status = 0;
  int64_t code = 0;
  std::string texts;  // message and detail (gRPC: status message, info and detail)
  std::string raw;
};

// Library, driver and server words that no answer of the service carries.
const std::vector<std::string> kForeignWords = {
    "refused", "dial", "connect", "socket", "errno", "timed out", "timeout", "deadline", "unavailable",
    "redis", "postgres", "pq:", "sql", "mqtt", "etcd", "grpc", "rpc error", "failed to", "server closed",
    "no route", "broken pipe", "reset by peer", "eof", "127.0.0.1"};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

struct World {
  fs::path dir;
  std::map<std::string, std::string> servers;  // CORE_TEST_* of the services folder
  std::unique_ptr<platform::fakes::FakeGrpcServer> data_service;
  int data_service_port = 0;
  std::unique_ptr<Program> program;
  std::string http, token;
  std::shared_ptr<grpc::Channel> channel;
};

// The platform's data service: every proxied record is stored and answers its id.
void StartDataService(World& w) {
  w.data_service = std::make_unique<platform::fakes::FakeGrpcServer>(w.data_service_port);
  w.data_service_port = w.data_service->port();
  platform::fakes::ProxyResponse stored;
  stored.status = true;
  stored.http_code = 200;
  stored.result = R"({"id":"m1"})";
  w.data_service->Script("/dataService.DataService/Proxy", platform::fakes::Reply::Of(stored));
  // The platform's token for the service's own calls (a tenant's, from the same fake).
  w.data_service->Script("/vsk.UserService/GetToken",
                         platform::fakes::Reply::Of(platform::fakes::Response::Ok(
                             R"({"tokenType":"Bearer","expiresAt":4102444800,"accessToken":"platform-token"})")));
}

// Starts the servers, the data service and the program, registers the first user and
// creates a model whose records the data service keeps. Empty, or why it could not.
std::string Start(World& w) {
  for (const char* program : {"redis-server", "etcd", "mosquitto", "influxd", "/usr/lib/postgresql/15/bin/pg_ctl"}) {
    if (!Run(std::string("command -v ") + program)) return std::string(program) + " is not installed";
  }
  w.dir = testing_support::MakeTempDir("core-outage-");
  const std::string services = std::string(CORE_SOURCE_DIR) + "/scripts/services.sh";
  if (!Run(services + " start " + (w.dir / "servers").string() + " redis postgres mosquitto etcd influxdb")) {
    return "the servers did not start, see " + (w.dir / "servers").string();
  }
  w.servers = ServerEnvOf(w.dir / "servers" / "env");
  StartDataService(w);

  settings::Etcd etcd_settings;
  etcd_settings.endpoints = {w.servers["CORE_TEST_ETCD"]};
  const json::object entry{{"id", "outage-test"},
                           {"name", "data-service"},
                           {"endpoints", json::array{"grpc://127.0.0.1:" + std::to_string(w.data_service_port)}}};
  const auto etcd = etcd::NewConn(etcd_settings);
  etcd->Put("/microservices/data-service/outage-test", json::serialize(entry));
  json::object issuer = entry;
  issuer["name"] = "vsk";
  etcd->Put("/microservices/vsk/outage-test", json::serialize(issuer));

  const std::string mqtt = w.servers["CORE_TEST_MQTT"];
  auto pg = Words(w.servers["CORE_TEST_POSTGRES"]);
  const int http_port = testing_support::FreeLoopbackPort(), grpc_port = testing_support::FreeLoopbackPort();
  // The shipped file, with the addresses of these servers and a PostgreSQL server in place
  // of the embedded database.
  w.program = std::make_unique<Program>(w.dir, std::map<std::string, std::string>{
                                                   {"App.Redis.Addrs", w.servers["CORE_TEST_REDIS"]},
                                                   {"App.Etcd.Endpoints", w.servers["CORE_TEST_ETCD"]},
                                                   {"App.TSDB.Influx.Addr", "http://" + w.servers["CORE_TEST_INFLUXDB"]},
                                                   {"App.MQ.MQTT.Host", mqtt.substr(0, mqtt.rfind(':'))},
                                                   {"App.MQ.MQTT.Port", mqtt.substr(mqtt.rfind(':') + 1)},
                                                   {"App.API.Type", "tenant"},
                                                   {"App.API.AK", "outage-ak"},
                                                   {"App.API.SK", "outage-sk"},
                                                   {"App.Gorm.DBType", "postgres"},
                                                   {"App.Gorm.Postgres.Host", pg["host"]},
                                                   {"App.Gorm.Postgres.Port", pg["port"]},
                                                   {"App.Gorm.Postgres.User", pg["user"]},
                                                   {"App.Gorm.Postgres.DBName", pg["dbname"]},
                                                   {"App.Gorm.Postgres.SSLMode", "disable"},
                                                   {"App.LocaleDir", std::string(CORE_SOURCE_DIR) + "/locales"},
                                                   {"App.Server.HTTP.Port", std::to_string(http_port)},
                                                   {"App.Server.GRPC.Port", std::to_string(grpc_port)},
                                                   {"App.JWTAuth.SigningKey", "outage-test-signing-key-0123456789"},
                                                   {"CredentialKey", "00112233445566778899aabbccddeeff"},
                                               });
  Within(std::chrono::seconds(60),
         [&] { return w.program->Log().find("服务已就绪") != std::string::npos || !w.program->Running(); });
  if (!w.program->Running() || w.program->Log().find("服务已就绪") == std::string::npos) {
    return "the service did not start:\n" + w.program->Log();
  }
  w.http = "http://127.0.0.1:" + std::to_string(http_port);
  w.channel = rpc_test::Dial("127.0.0.1:" + std::to_string(grpc_port));

  http_test::Options o;
  o.headers = {"Content-Type: application/json"};
  o.body = R"({"password":"outage-Test-1"})";
  const http_test::Reply root = http_test::Fetch("POST", w.http + "/core/register/admin", o);
  std::error_code ec;
  const json::value doc = json::parse(root.body, ec);
  if (ec || !doc.is_object() || !doc.as_object().contains("token")) return "the registration answered " + root.body;
  w.token = std::string(doc.at("token").as_string());  // "Bearer ..."
  o.headers.push_back("Authorization: " + w.token);
  o.body = R"({"id":"meter","title":"Meter","function":["dataSource"],"dataSource":{"create":"meters"},)"
           R"("schema":{"properties":{"name":{"type":"string"}}}})";
  const http_test::Reply model = http_test::Fetch("POST", w.http + "/core/t/schema", o);
  if (model.status != 200) return "the model was not created: " + model.body;
  return "";
}

void Stop(World& w) {
  w.program.reset();
  w.data_service.reset();
  if (w.dir.empty()) return;
  Run(std::string(CORE_SOURCE_DIR) + "/scripts/services.sh stop " + (w.dir / "servers").string());
  fs::remove_all(w.dir);
}

// One HTTP request with the token; the error shape is code, message, field and detail.
Answer Http(const World& w, const std::string& method, const std::string& path, const std::string& body) {
  http_test::Options o;
  o.headers = {"Content-Type: application/json", "Authorization: " + w.token};
  o.body = body;
  o.timeout_ms = 60000;
  const http_test::Reply r = http_test::Fetch(method, w.http + path, o);
  Answer a;
  a.raw = r.error.empty() ? r.body : r.error;
  if (!r.error.empty()) return a;
  a.status = r.status;
  std::error_code ec;
  const json::value doc = json::parse(r.body, ec);
  if (ec) return a;
  if (r.status == 200) {
    a.answered = true;
    return a;
  }
  const json::object* e = doc.if_object();
  if (!e || !e->contains("code") || !e->contains("message") || !e->contains("field") || !e->contains("detail") ||
      !e->at("code").is_int64() || !e->at("message").is_string() || !e->at("detail").is_string()) {
    return a;
  }
  a.answered = true;
  a.code = e->at("code").as_int64();
  a.texts = std::string(e->at("message").as_string()) + " | " + std::string(e->at("detail").as_string());
  return a;
}

// One gRPC call with the bare token in the metadata: the reply's Response, or the status.
Answer Grpc(const World& w, const std::string& method, const std::string& request) {
  std::string bytes;
  const grpc::Status status =
      rpc_test::CallRaw(*w.channel, method, request, &bytes,
                        {{"authorization", w.token.substr(std::string("Bearer ").size())}, {"x-request-project", "default"}});
  Answer a;
  a.status = status.error_code();
  a.raw = status.error_message();
  if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED) return a;
  a.answered = true;
  if (!status.ok()) {
    a.code = -1;
    a.texts = status.error_message();
    return a;
  }
  api::Response reply;
  if (!reply.ParseFromString(bytes)) {
    a.answered = false;
    return a;
  }
  // A success says so in `status`; a failure carries its code.
  a.code = reply.status() ? 0 : (reply.code() != 0 ? reply.code() : -1);
  a.texts = reply.info() + " | " + reply.detail();
  a.raw = a.texts + " | " + reply.result();
  return a;
}

struct Probe {
  const char* name;
  std::function<Answer(const World&)> run;
};

// The model list (token check, SQL), a model change (SQL, the model-change message), a
// record the data service keeps (SQL, the platform service), the model query and the
// caller's own user over gRPC.
std::vector<Probe> Probes() {
  api::QueryRequest query;
  query.set_query(R"({"limit":5})");
  const std::string query_bytes = query.SerializeAsString();
  return {
      {"HTTP model list", [](const World& w) { return Http(w, "GET", "/core/t/schema", ""); }},
      {"HTTP model change",
       [](const World& w) { return Http(w, "PATCH", "/core/t/schema/meter", R"({"description":"x"})"); }},
      {"HTTP record kept by the data service",
       [](const World& w) { return Http(w, "POST", "/core/t/meter/d", R"({"name":"a"})"); }},
      {"gRPC model query",
       [query_bytes](const World& w) { return Grpc(w, "/core.TableSchemaService/Query", query_bytes); }},
      {"gRPC current user", [](const World& w) { return Grpc(w, "/core.UserService/GetCurrentUserInfo", ""); }},
  };
}

// The foreign word an answer's texts carry, or empty.
std::string ForeignWordIn(const std::string& texts, const World& w) {
  const std::string lower = Lower(texts);
  for (const std::string& word : kForeignWords) {
    if (lower.find(word) != std::string::npos) return word;
  }
  for (const auto& [name, address] : w.servers) {
    const std::string port = address.substr(address.rfind(':') + 1);
    if (!port.empty() && texts.find(port) != std::string::npos) return port;
  }
  return "";
}

class OutageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world_ = new World;
    missing_ = Start(*world_);
  }
  static void TearDownTestSuite() {
    Stop(*world_);
    delete world_;
  }
  void SetUp() override {
    if (!missing_.empty()) SKIP_OUTSIDE_CI(missing_);
  }

  static inline World* world_ = nullptr;
  static inline std::string missing_;
};

// kCached: the answer needs only what the process caches may still hold (a data-source
// model's definition, kept for up to a minute while its notices are heard), so either form.
enum Verdict { kSuccess, kRefusal, kCached };

struct Outage {
  const char* server;
  std::function<bool(World&)> stop, start;
  std::vector<Verdict> verdicts;  // one per probe, in the probes' order
};

std::function<bool(World&)> Ctl(const std::string& folder, const std::string& action) {
  return [folder, action](World& w) { return Run((w.dir / "servers" / folder / "ctl.sh").string() + " " + action); };
}

TEST_F(OutageTest, EachStoppedServerAnswersInTheServiceShapeAndRecovers) {
  World& w = *world_;
  const std::vector<Probe> probes = Probes();
  const std::vector<Outage> outages = {
      {"Redis", Ctl("redis", "stop"), Ctl("redis", "start"), {kRefusal, kRefusal, kRefusal, kRefusal, kRefusal}},
      {"PostgreSQL", Ctl("postgres", "stop"), Ctl("postgres", "start"), {kRefusal, kRefusal, kCached, kRefusal, kRefusal}},
      {"MQTT broker", Ctl("mosquitto/main", "stop"), Ctl("mosquitto/main", "start"), {kSuccess, kSuccess, kSuccess, kSuccess, kSuccess}},
      {"etcd", Ctl("etcd", "stop"), Ctl("etcd", "start"), {kSuccess, kSuccess, kSuccess, kSuccess, kSuccess}},
      {"data service",
       [](World& w) {
         w.data_service.reset();
         return true;
       },
       [](World& w) {
         StartDataService(w);
         return true;
       },
       {kSuccess, kSuccess, kRefusal, kSuccess, kSuccess}},
  };
  for (const Probe& probe : probes) {
    const Answer a = probe.run(w);
    ASSERT_TRUE(a.answered && a.code == 0) << probe.name << " before any outage: " << a.status << " " << a.raw << "\n"
                                           << w.program->Log();
  }
  for (const Outage& outage : outages) {
    SCOPED_TRACE(outage.server);
    ASSERT_TRUE(outage.stop(w));
    for (size_t i = 0; i < probes.size(); ++i) {
      const Answer a = probes[i].run(w);
      std::cout << outage.server << " away, " << probes[i].name << ": " << a.status << " " << a.code << " " << a.raw << "\n";
      EXPECT_TRUE(a.answered) << probes[i].name << ": " << a.raw;
      if (outage.verdicts[i] == kSuccess) {
        EXPECT_EQ(a.code, 0) << probes[i].name << ": " << a.raw;
      } else if (outage.verdicts[i] == kRefusal) {
        EXPECT_NE(a.code, 0) << probes[i].name << ": " << a.raw;
      }
      EXPECT_EQ(ForeignWordIn(a.texts, w), "") << probes[i].name << ": " << a.texts;
    }
    ASSERT_TRUE(w.program->Running()) << w.program->Log();
    ASSERT_TRUE(outage.start(w));
    std::string waiting;
    EXPECT_TRUE(Within(std::chrono::seconds(60), [&] {
      for (const Probe& probe : probes) {
        const Answer a = probe.run(w);
        if (!a.answered || a.code != 0) {
          waiting = std::string(probe.name) + ": " + std::to_string(a.status) + " " + a.raw;
          return false;
        }
      }
      return true;
    })) << "not back 60 s after the return, " << waiting;
  }
  if (HasFailure()) {
    const std::string log = w.program->Log();
    std::cout << "the service's log, last part:\n" << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  }
}

}  // namespace

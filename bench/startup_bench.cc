// Start-up time of the built service on the default configuration (SQLite, a local Redis
// and MQTT broker): from process start to the first answered HTTP request, over several
// runs, side by side with a bare program doing the same work (open the SQLite file,
// connect to Redis, connect to the broker beside the first answer, answer HTTP with
// Beast), which is the limit. Prints each run, min / median / max of both sides, then one
// more start of the service with its step trace (CORE_START_TRACE) and the moment its
// broker connection came up.
//
//   startup_bench [RUNS]            the servers come from CORE_TEST_REDIS and CORE_TEST_MQTT
//                                   (scripts/services.sh start DIR redis mosquitto)
//   startup_bench --bare DB REDIS MQTT PORT   the bare program (run by the benchmark itself)
#include <MQTTClient.h>
#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::pair<std::string, int> HostPort(const std::string& address) {
  size_t colon = address.rfind(':');
  return {address.substr(0, colon), std::atoi(address.c_str() + colon + 1)};
}

int Bare(const char* db_path, const std::string& redis, const std::string& mqtt, int port) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path, &db) != SQLITE_OK ||
      sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bare: sqlite: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  auto [redis_host, redis_port] = HostPort(redis);
  redisContext* r = redisConnect(redis_host.c_str(), redis_port);
  if (!r || r->err) return std::fprintf(stderr, "bare: redis connect failed\n"), 1;
  freeReplyObject(redisCommand(r, "PING"));
  // The broker's connection is made beside the first answer, not before it: nothing on the
  // road to an HTTP answer needs the broker (what is published before it is up waits).
  MQTTClient client;
  std::string uri = "tcp://" + mqtt;
  std::string id = "startup-bare-" + std::to_string(getpid());
  MQTTClient_create(&client, uri.c_str(), id.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr);
  std::thread broker([&client] {
    MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
    if (MQTTClient_connect(client, &options) != MQTTCLIENT_SUCCESS) std::fprintf(stderr, "bare: mqtt connect failed\n");
  });
  broker.detach();  // the program answers until the benchmark ends it
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  for (;;) {
    boost::asio::ip::tcp::socket socket(io);
    acceptor.accept(socket);
    boost::beast::error_code ec;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request, ec);
    if (ec) continue;
    http::response<http::string_body> response(http::status::ok, request.version());
    response.body() = "{}";
    response.prepare_payload();
    http::write(socket, response, ec);
  }
}

// A free loopback port (the kernel's choice, released again).
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

// True once a request to the port got an HTTP status line back.
bool Answered(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const char request[] = "GET /core/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (write(s, request, sizeof request - 1) > 0) {
      char reply[16] = {};
      ok = read(s, reply, 5) == 5 && std::string(reply, 5) == "HTTP/";
    }
  }
  close(s);
  return ok;
}

// Starts argv with the extra environment, returns milliseconds to the first answer on
// port (or -1 after 60 s), and stops the process. Its standard output and error go to
// `output`.
double TimeStart(std::vector<std::string> argv, const std::vector<std::string>& env, int port,
                 const std::string& output = "/dev/null") {
  std::fflush(stdout);  // the child must not write this process's buffered lines again
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::freopen(output.c_str(), "w", stdout);
    // A start that fails shows as no answer; the lines before the logger's own go to stderr.
    dup2(fileno(stdout), 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  double ms = -1;
  while (Clock::now() - start < std::chrono::seconds(60)) {
    if (Answered(port)) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;  // it ended before answering
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  kill(pid, SIGTERM);
  for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return ms;
}

// "min / median / max" of the runs.
std::string Spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  char text[96];
  std::snprintf(text, sizeof text, "%.1f / %.1f / %.1f ms", v.front(), v[v.size() / 2], v.back());
  return text;
}

// The start-up trace's step lines of a service log, and the broker's connection among them.
void PrintTrace(const std::string& log, double answered_ms) {
  std::ifstream in(log);
  std::printf("one traced start (CORE_START_TRACE=1), first answer after %.1f ms:\n", answered_ms);
  for (std::string line; std::getline(in, line);) {
    if (line.find("启动步骤") != std::string::npos || line.find("MQTT 已经连接") != std::string::npos) {
      std::printf("  %s\n", line.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--bare") return Bare(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  const char* redis = std::getenv("CORE_TEST_REDIS");
  const char* mqtt = std::getenv("CORE_TEST_MQTT");
  const char* etcd = std::getenv("CORE_TEST_ETCD");
  const char* influx = std::getenv("CORE_TEST_INFLUXDB");
  if (!redis || !mqtt || !etcd || !influx) {
    std::fprintf(stderr, "startup_bench: needs CORE_TEST_REDIS, CORE_TEST_MQTT, CORE_TEST_ETCD and CORE_TEST_INFLUXDB "
                         "(scripts/services.sh start DIR redis mosquitto etcd influxdb)\n");
    return 1;
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  char dir_template[] = "/tmp/startup-bench-XXXXXX";
  std::string dir = mkdtemp(dir_template);
  std::string db = dir + "/core.db";
  auto [mqtt_host, mqtt_port] = HostPort(mqtt);
  std::vector<double> service, bare;
  const auto service_env = [&](int port) {
    return std::vector<std::string>{
        "App.Redis.Addrs=" + std::string(redis), "App.Etcd.Endpoints=" + std::string(etcd),
        "App.TSDB.Influx.Addr=http://" + std::string(influx), "App.MQ.MQTT.Host=" + mqtt_host,
        "App.MQ.MQTT.Port=" + std::to_string(mqtt_port), "App.Gorm.Sqlite3.Path=" + db,
        "App.Server.HTTP.Port=" + std::to_string(port), "App.Server.GRPC.Port=" + std::to_string(FreePort()),
        "App.LocaleDir=" CORE_SOURCE_DIR "/locales", "App.JWTAuth.SigningKey=startup-bench-signing-key",
        "CredentialKey=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"};
  };
  const std::vector<std::string> service_argv = {CORE_BINARY, "-c", CORE_SOURCE_DIR "/configs/config.yaml"};
  // The first run of each makes the database file; it is not counted.
  for (int run = -1; run < runs; ++run) {
    int port = FreePort();
    double s = TimeStart(service_argv, service_env(port), port);
    port = FreePort();
    double b = TimeStart({"/proc/self/exe", "--bare", db, redis, mqtt, std::to_string(port)}, {}, port);
    if (s < 0 || b < 0) {
      std::fprintf(stderr, "startup_bench: a start gave no answer (service %.1f, bare %.1f)\n", s, b);
      return 1;
    }
    if (run < 0) continue;
    service.push_back(s);
    bare.push_back(b);
    std::printf("run %d: service %.1f ms, bare %.1f ms\n", run + 1, s, b);
  }
  std::printf("start to first answer over %d runs, min / median / max: service %s, bare %s\n", runs,
              Spread(service).c_str(), Spread(bare).c_str());
  const int port = FreePort();
  std::vector<std::string> traced = service_env(port);
  traced.push_back("CORE_START_TRACE=1");
  const std::string log = dir + "/traced.log";
  PrintTrace(log, TimeStart(service_argv, traced, port, log));
  std::string cleanup = "rm -rf '" + dir + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}

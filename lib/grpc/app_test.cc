// The application: HTTP then gRPC, the registrar once both listen, one stop; and the
// rate limiter over the real Redis that the HTTP limiter uses.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api/api.pb.h"
#include "lib/grpc/app.h"
#include "lib/grpc/test_support.h"
#include "lib/http/helpers.h"
#include "lib/http/redis_rate_limit_store.h"
#include "lib/log/logger.h"
#include "lib/log/memory_writer.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/http_client.h"
#include "lib/testing/servers.h"

namespace rpc {
namespace {

class Ping : public http::IRouter {
 public:
  std::string Prefixes() const override { return "/core"; }
  void Register(http::Engine& e) override {
    e.Group("/core").GET("/ping", [](http::Context& c) { http::ResOK(c); });
  }
};

// grpctest.Items/Get answers status true.
class Users : public GrpcIRouter {
 public:
  // The static_cast is unchecked, so this handler suits only a method whose reply is an
  // api::Response.
  void Register(ServiceRegistry& r) override {
    MethodBinding get;
    get.name = "Get";
    get.unary = [](UnaryCall& call) { static_cast<api::Response&>(*call.reply).set_status(true); };
    r.Add(ServiceBinding{"grpctest.Items", {get}});
  }
};

// Records the registrar calls in order, and lets a test run its own checks at the moment of
// registration through on_register.
class Recorder : public http::Registrar {
 public:
  std::vector<std::string> events;
  std::function<void()> on_register;
  void Register(const std::vector<std::shared_ptr<http::AppServer>>&) override {
    events.push_back("register");
    if (on_register) on_register();
  }
  void Deregister() override { events.push_back("deregister"); }
};

// Sets loopback hosts and no ports; the tests take the real address from the log or from the
// server.
http::Settings Settings() {
  http::Settings s;
  s.server_name = "core";
  s.server.http.host = "127.0.0.1";
  s.server.grpc.host = "127.0.0.1";
  return s;
}

// The request is empty, and `md` carries the project header in the limiter tests.
grpc::Status GetUser(const std::string& address, api::Response& reply, const rpc_test::Metadata& md = {}) {
  return rpc_test::CallMethod(*rpc_test::Dial(address), "/grpctest.Items/Get", api::GetOrDeleteRequest(), reply, md);
}

// A socket listening on a loopback port, so that the port is taken.
class TakenPort {
 public:
  // The address leaves the port at zero, so the kernel picks a free one on bind, and getsockname
  // reads back which it was.
  TakenPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 1);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~TakenPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// Covers the whole life of the application: start order, registration once both servers listen, a
// real call to each, and a second Stop that has no further effect.
TEST(GrpcApp, StartsHttpThenGrpcThenRegistersAndStopsOnce) {
  auto memory = std::make_shared<logger::MemoryWriter>();
  logger::SetDefault(logger::NewLogger(memory, logger::Form::kText));
  auto registrar = std::make_shared<Recorder>();
  std::shared_ptr<http::App> app;
  std::string grpc_address;
  // Runs inside InitApp, before `app` is assigned, so it can use the log but not `app`.
  registrar->on_register = [&] {
    // Both serve by the time the instance is registered.
    auto lines = memory->Lines();
    // Exactly two lines, HTTP first, show the start order. A failed ASSERT leaves just this
    // lambda, not the test.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("HTTP服务监听地址"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("gRPC服务监听地址：127.0.0.1:"), std::string::npos) << lines[1];
    grpc_address = lines[1].substr(lines[1].find("127.0.0.1:"));
    // The address ends at the first space or line break after the port.
    grpc_address = grpc_address.substr(0, grpc_address.find_first_of(" \n"));
  };
  app = InitApp(Settings(), http::Http{std::make_shared<Ping>(), {}}, Grpc{std::make_shared<Users>(), {}}, registrar);
  EXPECT_EQ(http_test::Fetch("GET", "http://" + app->http().address() + "/core/ping").status, 200);
  api::Response reply;
  ASSERT_TRUE(GetUser(grpc_address, reply).ok());
  EXPECT_TRUE(reply.status());

  app->Stop();
  app->Stop();
  // A single "deregister" after two stops shows that the second did not reach the registrar.
  EXPECT_EQ(registrar->events, (std::vector<std::string>{"register", "deregister"}));
  EXPECT_FALSE(GetUser(grpc_address, reply).ok()) << "no call is accepted after the stop";
  // Swaps in a fresh logger so that later lines do not go to this test's buffer.
  logger::SetDefault(logger::NewLogger(std::make_shared<logger::MemoryWriter>(), logger::Form::kText));
}

// gRPC starts after HTTP, so this failure comes with the HTTP server already started. The error
// must reach the caller, and the registrar must never hear of the instance.
TEST(GrpcApp, ATakenGrpcPortStopsStartUp) {
  TakenPort taken;
  http::Settings s = Settings();
  s.server.grpc.port = taken.port();
  auto registrar = std::make_shared<Recorder>();
  try {
    InitApp(s, http::Http{std::make_shared<Ping>(), {}}, Grpc{std::make_shared<Users>(), {}}, registrar);
    FAIL() << "started on a taken port";
  } catch (const std::runtime_error& e) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(std::string(e.what()).rfind("failed to server: ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(registrar->events.empty());
}

// Brackets keep the colons of an IPv6 address apart from the one before the port. The second half
// needs a machine with IPv6, since it listens on "::" and calls through "::1".
TEST(GrpcApp, AnIPv6HostIsWrittenInBrackets) {
  EXPECT_EQ(JoinHostPort("::", 9001), "[::]:9001");
  EXPECT_EQ(JoinHostPort("127.0.0.1", 9001), "127.0.0.1:9001");
  EXPECT_EQ(JoinHostPort("", 9001), ":9001");

  http::Settings s = Settings();
  s.server.grpc.host = "::";
  auto server = InitGrpcServer(s, Grpc{std::make_shared<Users>(), {}}, nullptr);
  server->Start();
  EXPECT_EQ(server->address(), "[::]:" + std::to_string(server->port()));
  api::Response reply;
  EXPECT_TRUE(GetUser("[::1]:" + std::to_string(server->port()), reply).ok());
}

// The clock count makes each name new, so budget spent by an earlier run or attempt does not count
// against this one.
std::string FreshProject(const std::string& name) {
  return name + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// `count` is the number of calls a project may make in one window; the tests use 1 so that the
// second call is already refused.
http::Settings LimitedSettings(const std::string& redis, int64_t count) {
  http::Settings s = Settings();
  s.rate_limiter.enable = true;
  s.rate_limiter.count = count;
  s.redis.addrs = {redis};
  return s;
}

// The second of the Redis server's clock, which the budget windows follow.
int64_t RedisSecond(redisdb::Client& redis) { return std::stoll(redis.Do({"TIME"}).elements.at(0).str); }

// Runs `calls` until they all fall in one window of the server's clock (a run that
// straddled two windows had two budgets), at most ten times.
// A loaded machine that never managed it fails the test plainly.
template <class Calls> void WithinOneWindow(const std::string& redis_addr, Calls calls) {
  auto redis = redisdb::NewClient(redisdb::testing::SingleNode(redis_addr));
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int64_t window = RedisSecond(*redis);
    calls();
    // The same second before and after means that no call crossed a boundary. Otherwise the run is
    // repeated, so `calls` must be repeatable and must overwrite its results.
    if (RedisSecond(*redis) == window) return;
  }
  ADD_FAILURE() << "no run of the calls fell within one second of the Redis clock";
}

// With a budget of one, the first call passes, the second of the same project is refused, and
// another project is still served.
TEST(GrpcRateLimiter, OneBudgetPerProject) {
  std::string redis;
  REQUIRE_SERVER(redis, "CORE_TEST_REDIS");
  http::Settings s = LimitedSettings(redis, 1);
  auto server = InitGrpcServer(s, Grpc{std::make_shared<Users>(), {}}, http::NewRateLimitStore(s));
  server->Start();
  api::Response reply;
  grpc::Status first, refused, elsewhere;
  // The lambda only stores the statuses; the checks wait until after it, so a run that straddled
  // two windows cannot fail the test.
  WithinOneWindow(redis, [&] {
    // A new project per attempt matters: if an attempt starts in second 100 and ends in 101, the
    // next may also run in 101, where the old name's budget is already spent.
    const std::string p = FreshProject("g");
    first = GetUser(server->address(), reply, {{"x-request-project", p}});
    refused = GetUser(server->address(), reply, {{"x-request-project", p}});
    elsewhere = GetUser(server->address(), reply, {{"x-request-project", FreshProject("h")}});
  });
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(refused.error_message(), "请求过于频繁");
  EXPECT_TRUE(elsewhere.ok());
}

// The HTTP request spends the single call of the budget, so the gRPC call of the same project must
// be refused although it is the first on that server.
TEST(GrpcRateLimiter, HttpAndGrpcShareTheBudget) {
  std::string redis;
  REQUIRE_SERVER(redis, "CORE_TEST_REDIS");
  auto memory = std::make_shared<logger::MemoryWriter>();
  logger::SetDefault(logger::NewLogger(memory, logger::Form::kText));
  auto app = InitApp(LimitedSettings(redis, 1), http::Http{std::make_shared<Ping>(), {}},
                     Grpc{std::make_shared<Users>(), {}});
  // The gRPC server's own start line: other lines may come before it (the HTTP server's
  // clean-up of an earlier run's temporary files).
  std::string grpc_address;
  // This test learns the gRPC address from the log, and searches by text because the position of
  // the line is not fixed.
  for (const std::string& line : memory->Lines()) {
    if (line.find("gRPC服务监听地址") == std::string::npos) continue;
    grpc_address = line.substr(line.find("127.0.0.1:"));
    grpc_address = grpc_address.substr(0, grpc_address.find_first_of(" \n"));
  }
  ASSERT_FALSE(grpc_address.empty()) << "no start line of the gRPC server";
  int http_status = 0;
  grpc::Status refused;
  WithinOneWindow(redis, [&] {
    const std::string p = FreshProject("shared");
    http_test::Options headers{{"x-request-project: " + p}};
    http_status = http_test::Fetch("GET", "http://" + app->http().address() + "/core/ping", headers).status;
    api::Response reply;
    refused = GetUser(grpc_address, reply, {{"x-request-project", p}});
  });
  EXPECT_EQ(http_status, 200);
  EXPECT_EQ(refused.error_message(), "请求过于频繁");
  app->Stop();
  logger::SetDefault(logger::NewLogger(std::make_shared<logger::MemoryWriter>(), logger::Form::kText));
}

// When the store cannot be reached, the call is refused with an error instead of being let through
// uncounted.
TEST(GrpcRateLimiter, AStoreFailureIsAGrpcError) {
  int port = 0;
  {
    // The inner scope closes the socket before the store is used, which leaves a port number that
    // was just free.
    TakenPort released;  // nothing listens there once it is closed
    port = released.port();
  }
  http::Settings s = LimitedSettings("127.0.0.1:" + std::to_string(port), 5);
  auto store = http::NewRateLimitStore(s);
  auto server = InitGrpcServer(s, Grpc{std::make_shared<Users>(), {}}, store);
  server->Start();
  api::Response reply;
  auto failed = GetUser(server->address(), reply, {{"x-request-project", FreshProject("f")}});
  EXPECT_EQ(failed.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_FALSE(failed.error_message().empty());
  // The handler would have set the status to true, so false agrees with the call having been
  // stopped before it.
  EXPECT_FALSE(reply.status());
}

}  // namespace
}  // namespace rpc

/*
 * Drives the limiter through whole apps over HTTP and through stores called directly, against a
 * real Redis server except where the store is unreachable or disabled. A budget belongs to one
 * second of the Redis clock, so tests that depend on a window read that clock rather than the
 * local one. Fresh project names keep earlier runs from having spent a budget.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lib/http/factory.h"
#include "lib/http/app.h"
#include "lib/http/helpers.h"
#include "lib/http/redis_rate_limit_store.h"
#include "lib/redis/factory.h"
#include "lib/testing/http_client.h"
#include "lib/json/json.h"
#include "lib/redis/client.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace http {
namespace {

using http_test::Fetch;
using http_test::Options;

// The route does no work that could fail by itself, so a status other than 200 in these tests
// points to what ran before it.
class CoreRoutes : public IRouter {
 public:
  std::string Prefixes() const override { return "/core"; }
  void Register(Engine& e) override {
    e.Group("/core").GET("/ping", [](Context& c) { ResOK(c); });
  }
};

http::Settings LimiterSettings(const std::string& redis_addr, int64_t count) {
  http::Settings s;
  s.server_name = "core";
  s.server.http.host = "127.0.0.1";
  s.rate_limiter.enable = true;
  s.rate_limiter.count = count;
  s.redis.addrs = {redis_addr};
  return s;
}

// The budget key of a project, fresh for each run.
std::string FreshProject(const std::string& name) {
  return name + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The second of the Redis server's clock, which the budget windows follow.
int64_t RedisSecond(redisdb::Client& redis) { return std::stoll(redis.Do({"TIME"}).elements.at(0).str); }

TEST(RateLimiter, OneBudgetPerProjectSharedByTwoInstances) {
  std::string addr;
  REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
  // Both apps take the same count because each instance sends its own count with a lease; the
  // budget is not stored in Redis.
  http::Settings s = LimiterSettings(addr, 2);
  auto first = InitApp(s, Http{std::make_shared<CoreRoutes>(), {}});
  auto second = InitApp(s, Http{std::make_shared<CoreRoutes>(), {}});
  auto redis = redisdb::NewClient(redisdb::testing::SingleNode(addr));
  auto url = [](App& a) { return "http://" + a.http().address() + "/core/ping"; };
  std::string project;
  http_test::Reply a, b, refused, elsewhere;
  // The three requests of one budget must meet one window of the server's clock: a run
  // that straddled two is tried again with fresh projects.
  for (int attempt = 0; attempt < 10; ++attempt) {
    project = FreshProject("p");
    Options headers{{"x-request-project: " + project}};
    // Read before the first request and again after the last: equal seconds mean that all of them
    // fell into one window.
    const int64_t window = RedisSecond(*redis);
    a = Fetch("GET", url(*first), headers);
    b = Fetch("GET", url(*second), headers);
    refused = Fetch("GET", url(*first), headers);
    // Another project asks the instance that has just used up the first budget, which shows that
    // budgets are kept per key.
    elsewhere = Fetch("GET", url(*second), Options{{"x-request-project: " + FreshProject("q")}});
    if (RedisSecond(*redis) == window) break;
  }

  // With a budget of 2, the first app leases a slice of 1 and reports 1 left; the second leases
  // the other 1 and reports 0. The first then asks for 2, is granted 0 and refuses.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("x-ratelimit-remaining"), "1");
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.Header("x-ratelimit-remaining"), "0");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Header("x-ratelimit-limit"), "2");
  EXPECT_GT(std::stoll(refused.Header("x-ratelimit-delay")), 0);
  // A window lasts one second, so the wait for its end cannot exceed 1000 ms.
  EXPECT_LE(std::stoll(refused.Header("x-ratelimit-delay")), 1000);
  EXPECT_EQ(refused.body, R"({"code":429,"message":"请求过于频繁","field":"","detail":"请求过于频繁"})");
  EXPECT_EQ(elsewhere.status, 200);

  // The state lives in Redis under the project's key, with an expiry.
  EXPECT_TRUE(redis->Get("rate:" + project + ":rate").has_value());
  first->Stop();
  second->Stop();
}

TEST(RateLimiter, LeasedSlicesNeverAdmitMoreThanTheBudgetTogether) {
  std::string addr;
  REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
  auto redis = redisdb::NewClient(redisdb::testing::SingleNode(addr));
  // Each store gets its own client and keeps its own leases, as two service instances would; what
  // they share is the key in Redis.
  auto a = NewRedisRateLimitStore(redisdb::NewClient(redisdb::testing::SingleNode(addr)));
  auto b = NewRedisRateLimitStore(redisdb::NewClient(redisdb::testing::SingleNode(addr)));
  const std::string key = RateLimitKey(FreshProject("lease"));
  const int64_t first = RedisSecond(*redis);
  int64_t admitted = 0;
  // The stores take turns. Within one window they lease 1 and 1, then 2 and 2; b asks for 4 and
  // gets the last 4, after which a is granted nothing. That makes 7 admitted by b and 3 by a.
  for (int i = 0; i < 40; ++i) admitted += (i % 2 ? a : b)->Allow(key, 10).allowed ? 1 : 0;
  // Counts both end seconds: from second 100 to 102 gives 3 windows, hence at most 30 admitted.
  const int64_t windows = RedisSecond(*redis) - first + 1;
  EXPECT_LE(admitted, 10 * windows);
  // The exact total holds for a single window; a run that crosses into another gets a fresh budget
  // and may admit more than 10.
  if (windows == 1) { EXPECT_EQ(admitted, 10) << "the slices left unused what the budget had"; }
  // A new window may have begun since the loop, in which case this request is admitted and there
  // is no delay to check.
  const LimitResult refused = a->Allow(key, 10);
  if (!refused.allowed) {
    EXPECT_GT(refused.retry_after_seconds, 0);
    EXPECT_LE(refused.retry_after_seconds, 1.0);
  }
}

TEST(RateLimiter, AnIdleInstanceHoldsNoSlice) {
  std::string addr;
  REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
  auto redis = redisdb::NewClient(redisdb::testing::SingleNode(addr));
  auto busy = NewRedisRateLimitStore(redisdb::NewClient(redisdb::testing::SingleNode(addr)));
  auto other = NewRedisRateLimitStore(redisdb::NewClient(redisdb::testing::SingleNode(addr)));
  const std::string key = RateLimitKey(FreshProject("idle"));
  // Within one window the slices are 1, 2 and 4, then 8 is asked for and the remaining 3 are
  // granted. All ten requests are admitted, and that history sets the first slice of the next
  // window: 10 / 4 = 2.
  for (int i = 0; i < 10; ++i) busy->Allow(key, 10);  // its next first slice would be large
  // The next window: the busy instance asks nothing, so the other gets the whole budget.
  const int64_t window = RedisSecond(*redis);
  while (RedisSecond(*redis) == window) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int64_t admitted = 0;
  // The total reaches 10 provided that nothing of this window is leased to the busy store, whose
  // slices are asked for by its own requests and not in advance.
  for (int i = 0; i < 10; ++i) admitted += other->Allow(key, 10).allowed ? 1 : 0;
  EXPECT_EQ(admitted, 10);
}

TEST(RateLimiter, RequestsWithoutProjectCountAsDefault) {
  std::string addr;
  REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
  settings::Redis rs;
  rs.addrs = {addr};
  auto redis = redisdb::NewClient(rs);
  // This key has a fixed name, so a count left by another request in the same second would make
  // the remainder smaller than 999.
  redis->Del({"rate:default:rate"});
  auto app = InitApp(LimiterSettings(addr, 1000), Http{std::make_shared<CoreRoutes>(), {}});
  auto r = Fetch("GET", "http://" + app->http().address() + "/core/ping");
  EXPECT_EQ(r.status, 200);
  // The first slice is 1 of 1000: Redis has 999 left after it, and the slice itself is used up by
  // this request.
  EXPECT_EQ(r.Header("x-ratelimit-remaining"), "999");
  EXPECT_TRUE(redis->Get("rate:default:rate").has_value());
  app->Stop();
}

TEST(RateLimiter, UnreachableStoreAnswers400) {
  // A port nothing listens on: the ring is made without contacting the server.
  Server closed(ServerOptions{}, [](Context&) {});
  closed.Start();
  std::string addr = closed.address();
  closed.Stop();
  // Code and message must be the same in both modes; the detail is what may differ.
  for (const char* mode : {"debug", "release"}) {
    http::Settings s = LimiterSettings(addr, 2);
    s.run_mode = mode;
    auto app = InitApp(s, Http{std::make_shared<CoreRoutes>(), {}});
    auto r = Fetch("GET", "http://" + app->http().address() + "/core/ping", Options{{}, "", false, 30000});
    EXPECT_EQ(r.status, 400) << mode;
    json::value body = json::Parse(r.body);
    EXPECT_EQ(body.at("code"), 100030006);
    EXPECT_EQ(body.at("message"), "查询 Rate Limit 错误");
    // The store's address is an internal detail: only debug mode shows it.
    const bool shows_address = json::Marshal(body.at("detail")).find("127.0.0.1") != std::string::npos;
    EXPECT_EQ(shows_address, std::string(mode) == "debug") << mode << " " << r.body;
    app->Stop();
  }
}

TEST(RateLimiter, NoStoreWhenDisabled) {
  // The address is never contacted: with the limiter disabled, NewRateLimitStore returns before it
  // makes a ring.
  http::Settings s = LimiterSettings("127.0.0.1:1", 2);
  s.rate_limiter.enable = false;
  EXPECT_EQ(NewRateLimitStore(s), nullptr);
  auto app = InitApp(s, Http{std::make_shared<CoreRoutes>(), {}});
  auto r = Fetch("GET", "http://" + app->http().address() + "/core/ping");
  EXPECT_EQ(r.status, 200);
  // A status of 200 would also fit an admitted request; the absent header shows that no budget was
  // consulted.
  EXPECT_FALSE(r.HasHeader("x-ratelimit-remaining"));
  app->Stop();
}

}  // namespace
}  // namespace http

/*
 * Exercises a service token against a real Redis server: what Start stores, when the stored token
 * is replaced, and that Start throws once the client is closed. The renewal test gives the token
 * issuer and the scheduler one manual clock, so expiry times and renewal firings move together and
 * only when the test advances it.
 */
#include "core/auth/token_logic.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/auth/factory.h"
#include "lib/cron/scheduler.h"
#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace auth::logic {
namespace {

using namespace std::chrono;

TEST(ServiceToken, StoredAtStartAndRenewedAtHalfLife) {
  std::string addr;
  REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
  auto redis = redisdb::NewClient(redisdb::testing::SingleNode(addr));
  auto clock = std::make_shared<cron::ManualClock>(sys_days(year(2030) / 1 / 1) + hours(1));
  settings::JWTAuth jwt;
  jwt.signing_key = "service-token-key";
  jwt.expired = 10;
  auto auth = NewAuth(redis, jwt, [clock] { return clock->Now(); });
  auto scheduler = cron::InitCron(clock);
  Token token(auth, scheduler, redis, "root");
  // Half of the 10 second lifetime set above, so the renewal falls due 5 seconds after Start.
  EXPECT_EQ(token.RenewalPeriod(), 5);
  token.Start();

  // A missing hash field reads as JSON null, so the is_object assertion below reports it instead
  // of the parse failing on empty text.
  auto stored = [&] { return json::Parse(redis->HGet("authToken", "default").value_or("null")); };
  const json::value first = stored();
  ASSERT_TRUE(first.is_object());
  const auto& o = first.as_object();
  std::vector<std::string> keys;
  for (const auto& [k, v] : o) keys.emplace_back(k);
  // Comparing vectors checks the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"accessToken", "tokenType", "expiresAt", "userId", "isAdmin"}));
  EXPECT_EQ(o.at("tokenType"), "Bearer");
  EXPECT_EQ(o.at("userId"), "");
  EXPECT_EQ(o.at("isAdmin"), false);
  const int64_t start = floor<seconds>(clock->Now()).time_since_epoch().count();
  EXPECT_EQ(o.at("expiresAt").to_number<int64_t>(), start + 10);
  const TokenOwner owner = auth->ParseUserID(o.at("accessToken").as_string());
  EXPECT_EQ(owner.project_id, "default");
  EXPECT_EQ(owner.user_id, "root");
  EXPECT_EQ(owner.custom.token_type, "project");

  // Half a lifetime later the token is replaced while the first still lives.
  for (int i = 0; i < 5; ++i) {
    // Steps of one second, each waiting for the scheduler to dispatch what fell due, bring the
    // clock exactly to the renewal at start + 5.
    clock->Advance(seconds(1));
    scheduler->WaitDispatched(clock->Now());
  }
  // The deadline uses real time, because the manual clock stands still while the loop polls for
  // the replacement to reach Redis.
  const auto deadline = steady_clock::now() + seconds(30);
  while (stored().at("expiresAt").to_number<int64_t>() == start + 10 && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  // Issued at start + 5 with a lifetime of 10, the new token expires at start + 15.
  EXPECT_EQ(stored().at("expiresAt").to_number<int64_t>(), start + 15);
  // The token is destroyed before the scheduler pointer, so the scheduler is stopped while the
  // token still exists.
  scheduler->Stop();
}

TEST(ServiceToken, UnreachableRedisStopsStart) {
  std::string addr;
  REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
  auto redis = redisdb::NewClient(redisdb::testing::SingleNode(addr));
  settings::JWTAuth jwt;
  jwt.signing_key = "k";
  auto scheduler = std::make_shared<cron::Scheduler>();
  Token token(NewAuth(redis, jwt), scheduler, redis, "root");
  // Closed only after the token is built, so the exception expected below comes from Start and not
  // from construction.
  redis->Close();
  EXPECT_THROW(token.Start(), std::exception);
}

}  // namespace
}  // namespace auth::logic

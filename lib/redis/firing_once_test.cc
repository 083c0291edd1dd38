// A firing once across instances on the test server: one of several owners runs it and
// the others find it done; a holder killed mid-run (a process of this binary) leaves it to
// the next owner after the lease's expiry; a failed run counts as run; without Redis every
// firing runs.
#include "lib/redis/firing_once.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

extern char** environ;

namespace redisdb {
namespace {

using namespace std::chrono_literals;
using testing::SingleNode;
using testing::TestKey;

// "<server>|<firing key>": the process KilledHolderIsTakenOver starts takes the firing and
// holds it until it is killed.
constexpr const char* kHolderEnv = "CORE_FIRING_HOLDER";
constexpr FiringTimes kShort{.ttl = 1000ms, .poll = 50ms, .done_kept = 60s};

class FiringOnceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_SERVER(server_, "CORE_TEST_REDIS");
    client_ = NewClient(SingleNode(server_));
  }
  void TearDown() override {
    if (client_) testing::DeleteKeys(*client_, TestKey("*"));
  }

  std::string server_;
  std::shared_ptr<Client> client_;
};

const FiringOnce::Pause kWait = [](std::chrono::milliseconds d) {
  std::this_thread::sleep_for(d);
  return true;
};

TEST_F(FiringOnceTest, OneOfSeveralOwnersRunsItTheOthersFindItDone) {
  const std::string key = TestKey("firing");
  std::atomic<int> runs{0};
  std::mutex mu;
  std::map<FiringOnce::Outcome, int> outcomes;
  std::vector<std::thread> owners;
  for (int i = 0; i < 4; ++i) {
    owners.emplace_back([&, i] {
      FiringOnce firing(client_, key, "owner" + std::to_string(i), kShort);
      const FiringOnce::Outcome outcome = firing.Run(kWait, [&](const FiringOnce::Lost&) {
        ++runs;
        std::this_thread::sleep_for(300ms);  // the others find it held and wait
      });
      std::lock_guard lock(mu);
      ++outcomes[outcome];
    });
  }
  for (auto& t : owners) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(outcomes[FiringOnce::Outcome::kRan], 1);
  EXPECT_EQ(outcomes[FiringOnce::Outcome::kDone], 3);
  EXPECT_EQ(client_->Get(key + ":lease"), std::nullopt) << "the lease is released at the end";

  // Later, the same firing is found done at once.
  FiringOnce late(client_, key, "owner9", kShort);
  EXPECT_EQ(late.TryRun([&](const FiringOnce::Lost&) { ++runs; }), FiringOnce::Outcome::kDone);
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(FiringOnceTest, KilledHolderIsTakenOver) {
  const std::string key = TestKey("killed");
  ::setenv(kHolderEnv, (server_ + "|" + key).c_str(), 1);
  char exe[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=FiringOnceWithout.NoServerRunsEveryFiring";
  char* argv[] = {exe, filter, nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, exe, nullptr, nullptr, argv, environ), 0);
  ::unsetenv(kHolderEnv);
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!client_->Get(key + ":started") && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(client_->Get(key + ":started")) << "the holder never began";

  FiringOnce mine(client_, key, "survivor", kShort);
  EXPECT_EQ(mine.TryRun([](const FiringOnce::Lost&) {}), FiringOnce::Outcome::kHeld) << "its holder is alive";
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const auto killed = std::chrono::steady_clock::now();
  int runs = 0;
  EXPECT_EQ(mine.Run(kWait, [&](const FiringOnce::Lost&) { ++runs; }), FiringOnce::Outcome::kRan);
  EXPECT_EQ(runs, 1) << "the firing ran again from its start here";
  std::cout << "taken over " << std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - killed).count()
            << " ms after the holder was killed (lease " << kShort.ttl.count() << " ms)\n";
  EXPECT_TRUE(client_->Get(key + ":done"));
}

TEST_F(FiringOnceTest, FailedRunCountsAsRun) {
  const std::string key = TestKey("failed");
  FiringOnce first(client_, key, "a", kShort);
  EXPECT_THROW(first.TryRun([](const FiringOnce::Lost&) { throw std::runtime_error("disk full"); }),
               std::runtime_error);
  FiringOnce second(client_, key, "b", kShort);
  EXPECT_EQ(second.TryRun([](const FiringOnce::Lost&) { FAIL() << "ran twice"; }), FiringOnce::Outcome::kDone);
}

TEST(FiringOnceWithout, NoServerRunsEveryFiring) {
  int runs = 0;
  for (int i = 0; i < 2; ++i) {
    FiringOnce firing(nullptr, "k", "a", kShort);
    EXPECT_EQ(firing.TryRun([&](const FiringOnce::Lost& lost) {
      EXPECT_FALSE(lost());
      ++runs;
    }), FiringOnce::Outcome::kRan);
  }
  EXPECT_EQ(runs, 2);
}

// The process KilledHolderIsTakenOver starts: takes the firing and, inside its run, marks
// that it began and waits to be killed.
class KilledHolder : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* target = std::getenv(kHolderEnv);
    if (!target) return;
    const std::string text = target;
    const size_t bar = text.find('|');
    auto redis = NewClient(SingleNode(text.substr(0, bar)));
    const std::string key = text.substr(bar + 1);
    FiringOnce firing(redis, key, InstanceOwner(), kShort);
    firing.TryRun([&](const FiringOnce::Lost&) {
      redis->Set(key + ":started", "1", 60s);
      for (;;) std::this_thread::sleep_for(1s);
    });
    std::_Exit(1);
  }
};
const ::testing::Environment* const kKilledHolderProcess = ::testing::AddGlobalTestEnvironment(new KilledHolder);

}  // namespace
}  // namespace redisdb

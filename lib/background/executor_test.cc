#include "lib/background/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>

namespace background {
namespace {

using std::chrono::milliseconds;

TEST(ExecutorTest, RunsDueTasksInTheirOrderAndDelayedOnesLater) {
  Executor ex({.threads = 1, .queue_limit = 10});
  std::mutex mu;
  std::vector<int> order;
  auto add = [&](int n) {
    return [&, n] {
      std::lock_guard lock(mu);
      order.push_back(n);
    };
  };
  ASSERT_TRUE(ex.Submit("late", add(3), milliseconds(50)));
  ASSERT_TRUE(ex.Submit("first", add(1)));
  ASSERT_TRUE(ex.Submit("second", add(2)));
  ASSERT_TRUE(ex.WaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ExecutorTest, BeyondTheBoundTasksAreDroppedAndCounted) {
  Executor ex({.threads = 1, .queue_limit = 2});
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> ran{0};
  std::promise<void> started;
  ASSERT_TRUE(ex.Submit("blocker", [&] {
    started.set_value();
    gate.wait();
  }));
  started.get_future().wait();  // the one thread is busy: the queue fills
  EXPECT_TRUE(ex.Submit("a", [&] { ++ran; }));
  EXPECT_TRUE(ex.Submit("b", [&] { ++ran; }));
  EXPECT_FALSE(ex.Submit("c", [&] { ++ran; }));
  EXPECT_EQ(ex.dropped(), 1u);
  release.set_value();
  ASSERT_TRUE(ex.WaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(ran, 2);
}

TEST(ExecutorTest, StopRunsDelayedTasksAtOnceAndDropsWhatTheLimitLeaves) {
  std::atomic<int> ran{0};
  {
    Executor ex({.threads = 1, .queue_limit = 10});
    ex.Submit("in an hour", [&] { ++ran; }, milliseconds(3600 * 1000));
    ex.Stop(std::chrono::seconds(30));
    EXPECT_EQ(ran, 1) << "drained at stop";
    EXPECT_FALSE(ex.Submit("after stop", [&] { ++ran; }));
  }
  Executor slow({.threads = 1, .queue_limit = 10});
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> started;
  slow.Submit("blocker", [&] {
    started.set_value();
    gate.wait();
  });
  started.get_future().wait();
  slow.Submit("never", [&] { ++ran; });
  std::thread releaser([&] {
    // Stop gives up on the queue within its limit, then waits for the running task.
    while (slow.dropped() == 0) std::this_thread::sleep_for(milliseconds(5));
    release.set_value();
  });
  slow.Stop(milliseconds(20));
  releaser.join();
  EXPECT_EQ(slow.dropped(), 1u);
  EXPECT_EQ(ran, 1);
}

// Tasks that find every thread busy start more, up to the most; after the quiet period
// the pool is back at its minimum, and grows again for the next busy spell.
TEST(ExecutorTest, GrowsUnderLoadAndShrinksToItsMinimumWhenQuiet) {
  constexpr size_t kMost = 4;
  Executor ex({.threads = 1, .queue_limit = 100, .max_threads = kMost, .quiet = milliseconds(20)});
  EXPECT_EQ(ex.threads(), 1u);
  for (int spell = 0; spell < 2; ++spell) {
    SCOPED_TRACE(spell);
    // Each task waits for all the others to run at once: they finish only on threads of
    // their own.
    std::latch together(kMost);
    for (size_t i = 0; i < kMost; ++i) {
      ASSERT_TRUE(ex.Submit("together", [&] { together.arrive_and_wait(); }));
    }
    ASSERT_TRUE(ex.WaitIdle(std::chrono::minutes(2)));
    ASSERT_TRUE(ex.WaitThreads(1, std::chrono::minutes(2))) << ex.threads() << " threads after the quiet period";
    EXPECT_EQ(ex.threads(), 1u);
  }
  // Beyond the most, tasks wait for a free thread.
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> ran{0};
  for (size_t i = 0; i < 3 * kMost; ++i) {
    ex.Submit("held", [&] {
      gate.wait();
      ++ran;
    });
  }
  EXPECT_EQ(ex.threads(), kMost);
  release.set_value();
  ASSERT_TRUE(ex.WaitIdle(std::chrono::minutes(2)));
  EXPECT_EQ(ran, static_cast<int>(3 * kMost));
}

TEST(RetryTest, AFailedStepIsRetriedUntilItSucceedsOrTheAttemptsEnd) {
  Executor ex({.threads = 1, .queue_limit = 10});
  const RetryOptions quick{.attempts = 3, .first_pause = milliseconds(1), .max_pause = milliseconds(4)};
  std::atomic<int> calls{0};
  RunOrRetry(&ex, "fails twice", [&] {
    if (++calls < 3) throw std::runtime_error("redis: dial refused");
  }, quick);
  ASSERT_TRUE(ex.WaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(calls, 3);

  std::atomic<int> hopeless{0};
  RunOrRetry(&ex, "always fails", [&] {
    ++hopeless;
    throw std::runtime_error("no");
  }, quick);
  ASSERT_TRUE(ex.WaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(hopeless, 4);

  std::atomic<int> once{0};
  RunOrRetry(&ex, "fine", [&] { ++once; }, quick);
  RunOrRetry(nullptr, "no executor", [] { throw std::runtime_error("logged only"); });
  EXPECT_EQ(once, 1);
}

}  // namespace
}  // namespace background

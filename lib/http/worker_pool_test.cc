// The handler pool makes its threads as jobs ask for them, up to its limit, ends them once
// they have been idle for the quiet period, and refuses what neither a thread nor the queue
// can take.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <memory>
#include <vector>

#include "lib/http/worker_pool.h"

namespace http {
namespace {

TEST(WorkerPool, JobsThatWaitForEachOtherAllRunUpToTheLimit) {
  WorkerPool pool(4, 100);
  // Each job waits until all four have started: they finish only if four threads exist.
  std::atomic<int> started{0};
  std::promise<void> all_started;
  std::shared_future<void> everyone = all_started.get_future().share();
  std::vector<std::future<void>> done;
  for (int i = 0; i < 4; ++i) {
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    ASSERT_TRUE(pool.Submit([&, finished] {
      if (++started == 4) all_started.set_value();
      everyone.wait();
      finished->set_value();
    }));
  }
  for (auto& d : done) d.wait();
  EXPECT_EQ(started, 4);
}

// Jobs that each wait until all of them have started: they finish only once `n` threads
// run them at once.
void RunTogether(WorkerPool& pool, int n) {
  std::atomic<int> started{0};
  std::promise<void> all_started;
  std::shared_future<void> everyone = all_started.get_future().share();
  std::vector<std::future<void>> done;
  for (int i = 0; i < n; ++i) {
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    ASSERT_TRUE(pool.Submit([&, finished] {
      if (++started == n) all_started.set_value();
      everyone.wait();
      finished->set_value();
    }));
  }
  for (auto& d : done) d.wait();
}

bool Within(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(WorkerPool, ThreadsIdleForTheQuietPeriodEndAndABusySpellMakesThemAgain) {
  WorkerPool pool(8, 100, std::chrono::milliseconds(50));
  RunTogether(pool, 8);
  EXPECT_GT(pool.Threads(), 0u);
  EXPECT_TRUE(Within(std::chrono::seconds(30), [&] { return pool.Threads() == 0; }));
  RunTogether(pool, 8);  // eight threads again, or this waits for ever
  pool.Stop(std::chrono::seconds(10));
}

TEST(WorkerPool, AFullPoolQueuesThenRefusesAndAStoppedOneRefuses) {
  WorkerPool pool(1, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> running;
  ASSERT_TRUE(pool.Submit([&] {
    running.set_value();
    released.wait();
  }));
  running.get_future().wait();  // the one thread is busy
  std::promise<void> queued_ran;
  EXPECT_TRUE(pool.Submit([&] { queued_ran.set_value(); })) << "the queue takes one";
  EXPECT_FALSE(pool.Submit([] {})) << "no thread and no room left";
  release.set_value();
  queued_ran.get_future().wait();
  pool.Stop(std::chrono::seconds(10));
  EXPECT_FALSE(pool.Submit([] {}));
}

}  // namespace
}  // namespace http

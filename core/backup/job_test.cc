#include "core/backup/job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/redis/client.h"
#include "lib/redis/factory.h"
#include "lib/redis/redis_test_support.h"
#include "lib/testing/servers.h"

namespace backup::logic {
namespace {

// A job that holds its thread until the test lets it go, and says how it found its context.
struct Held {
  std::mutex mu;
  std::condition_variable changed;
  bool entered = false, released = false, ended = false;

  std::function<void(const JobContext&)> Run() {
    return [this](const JobContext& job) {
      std::unique_lock lock(mu);
      entered = true;
      changed.notify_all();
      // The stop comes by the context alone, which wakes nobody: looked at every 5 ms.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!released && !job.Ended() && std::chrono::steady_clock::now() < until) {
        changed.wait_for(lock, std::chrono::milliseconds(5));
      }
      ended = job.Ended();
    };
  }
  void WaitEntered() {
    std::unique_lock lock(mu);
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered; });
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    changed.notify_all();
  }
};

// One job at a time per project, projects side by side; only a pause of its own task
// (same project and id) stops a job, and the other project's job runs on.
TEST(BackupSlot, OneJobPerProjectAndItsOwnPause) {
  Slot slot;
  EXPECT_FALSE(slot.Pause("p", "t")) << "no job to pause";

  Held p, q;
  ASSERT_TRUE(slot.TryStart("p", "t", p.Run()));
  p.WaitEntered();
  EXPECT_FALSE(slot.TryStart("p", "other", [](const JobContext&) {})) << "the project's slot is taken";
  ASSERT_TRUE(slot.TryStart("q", "t", q.Run())) << "another project's job runs beside it";
  q.WaitEntered();
  struct Case {
    const char* project;
    const char* task;
    bool stops;
  } cases[] = {{"p", "other", false}, {"r", "t", false}, {"p", "t", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.project) + "/" + k.task);
    EXPECT_EQ(slot.Pause(k.project, k.task), k.stops);
  }
  slot.WaitEnded("p", "t");
  EXPECT_TRUE(p.ended) << "the job saw its stop";
  EXPECT_FALSE(slot.Holds("p", "t"));
  EXPECT_TRUE(slot.Holds("q", "t")) << "the pause of p's task left q's job alone";

  // p is free again: its next job runs to its end unless it is stopped.
  Held next;
  ASSERT_TRUE(slot.TryStart("p", "t2", next.Run()));
  next.WaitEntered();
  next.Release();
  q.Release();
  slot.WaitFree();
  EXPECT_FALSE(next.ended);
  EXPECT_FALSE(q.ended);
}

// A job that has written its end is waited for: the next start of its project runs once
// its last steps are done, while a job still at its work refuses it at once.
TEST(BackupSlot, AStartWaitsForAFinishingJob) {
  Slot slot;
  Held held;
  auto run = held.Run();
  ASSERT_TRUE(slot.TryStart("p", "t", [&](const JobContext& job) {
    job.Finishing();
    run(job);
  }));
  held.WaitEntered();
  // Released only after the start below began to wait (its wait lasts seconds).
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.Release();
  });
  EXPECT_TRUE(slot.TryStart("p", "next", [](const JobContext&) {}));
  release.join();
  slot.WaitFree();
  EXPECT_FALSE(held.ended) << "the finishing job was not stopped";
}

// A job past its deadline finds its context ended; a closed slot cancels the running job,
// joins it and starts no other.
TEST(BackupSlot, DeadlineAndClose) {
  {
    Slot::Options o;
    o.limit = std::chrono::milliseconds(0);
    Slot slot(o);
    Held held;
    ASSERT_TRUE(slot.TryStart("p", "t", held.Run()));
    slot.WaitFree();
    EXPECT_TRUE(held.ended);
  }
  Slot slot;
  Held held, other;
  ASSERT_TRUE(slot.TryStart("p", "t", held.Run()));
  ASSERT_TRUE(slot.TryStart("q", "t", other.Run()));
  held.WaitEntered();
  other.WaitEntered();
  slot.Close();
  EXPECT_TRUE(held.ended);
  EXPECT_TRUE(other.ended) << "every project's job is cancelled and joined";
  EXPECT_FALSE(slot.Busy());
  EXPECT_FALSE(slot.TryStart("p", "t", [](const JobContext&) {}));
}

// Two instances over one Redis: the project's lease is its slot across them, a pause
// through the other instance reaches the job, and a job whose lease another owner took
// stops as a pause would.
TEST(BackupSlot, TheLeaseIsTheProjectsSlotAcrossInstances) {
  std::string addr;
  REQUIRE_SERVER(addr, "CORE_TEST_REDIS");
  auto redis = redisdb::NewClient(redisdb::testing::SingleNode(addr));
  const std::string project = redisdb::testing::TestKey("p");
  Slot::Options o;
  o.redis = redis;
  o.lease = std::chrono::milliseconds(3000);
  Slot a(o), b(o);

  Held held;
  ASSERT_TRUE(a.TryStart(project, "t", held.Run()));
  held.WaitEntered();
  EXPECT_FALSE(b.TryStart(project, "x", [](const JobContext&) {})) << "one job per project across instances";
  EXPECT_EQ(b.Live(project, "t"), std::optional<bool>(true));
  EXPECT_EQ(b.Live(project, "x"), std::optional<bool>(false));
  EXPECT_FALSE(b.Holds(project, "t"));
  EXPECT_FALSE(b.Pause(project, "x")) << "no job of that task anywhere";
  EXPECT_TRUE(b.Pause(project, "t"));
  a.WaitEnded(project, "t");
  EXPECT_TRUE(held.ended) << "the pause through the other instance stopped the job";
  EXPECT_EQ(b.Live(project, "t"), std::optional<bool>(false)) << "the lease is released at the job's end";

  // Resumed under the same task id: the old pause is not the new run's.
  Held again;
  ASSERT_TRUE(b.TryStart(project, "t", again.Run()));
  again.WaitEntered();
  EXPECT_FALSE(a.TryStart(project, "y", [](const JobContext&) {}));
  // Another owner takes the lapsed lease: the job can no longer renew and stops.
  redis->Set("{" + project + "}:backup:slot", "someone-else/z");
  b.WaitEnded(project, "t");
  EXPECT_TRUE(again.ended);
  EXPECT_FALSE(a.TryStart(project, "y", [](const JobContext&) {})) << "the new owner's lease is left alone";
  redis->Del({"{" + project + "}:backup:slot"});
}

}  // namespace
}  // namespace backup::logic

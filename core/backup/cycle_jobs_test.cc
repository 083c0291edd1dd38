#include "core/backup/cycle_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "lib/cron/clock.h"

namespace backup::cycle {
namespace {

using std::chrono::hours;

struct Fixture {
  std::shared_ptr<cron::ManualClock> clock =
      std::make_shared<cron::ManualClock>(cron::Instant(std::chrono::seconds(1'700'000'000)));
  std::shared_ptr<cron::Scheduler> scheduler = std::make_shared<cron::Scheduler>(clock);
  Jobs jobs{scheduler};
  Fixture() { scheduler->Start(); }
  ~Fixture() { scheduler->Stop(); }

  // Moves the clock on and waits until the runs it made due have counted themselves.
  void Advance(hours by, const std::atomic<int>& runs, int expected) {
    clock->Advance(by);
    scheduler->WaitDispatched(clock->Now());
    for (int i = 0; i < 5000 && runs.load() < expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

// "@every 48h" runs first two days after it was added, then every two days, each run
// told the time it was due; a replace starts the interval anew and leaves one job.
TEST(CycleJobs, EveryFortyEightHours) {
  Fixture f;
  std::atomic<int> runs{0};
  std::atomic<cron::Instant::rep> due{0};
  const cron::Instant added = f.clock->Now();
  f.jobs.Replace("p", "plan", "@every 48h", [&runs, &due](cron::Instant at) {
    due = at.time_since_epoch().count();
    ++runs;
  });
  f.Advance(hours(47), runs, 0);
  EXPECT_EQ(runs.load(), 0);
  f.Advance(hours(1), runs, 1);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(cron::Instant(cron::Instant::duration(due.load())), added + hours(48)) << "the run learns its firing";
  f.Advance(hours(24), runs, 1);
  f.jobs.Replace("p", "plan", "@every 48h", [&runs](cron::Instant) { ++runs; });
  f.Advance(hours(24), runs, 1);
  EXPECT_EQ(runs.load(), 1) << "the replace started the interval anew";
  f.Advance(hours(24), runs, 2);
  EXPECT_EQ(runs.load(), 2) << "one job after the replace";
}

// One plan id in two projects holds two jobs; removing one leaves the other. A refused
// expression answers its text and leaves the plan's job as it was.
TEST(CycleJobs, KeyedByProjectAndPlan) {
  Fixture f;
  std::atomic<int> a{0}, b{0};
  f.jobs.Replace("a", "plan", "@every 1h", [&a](cron::Instant) { ++a; });
  f.jobs.Replace("b", "plan", "@every 1h", [&b](cron::Instant) { ++b; });
  f.jobs.Remove("a", "plan");
  f.jobs.Remove("a", "none");
  f.Advance(hours(1), b, 1);
  EXPECT_EQ(a.load(), 0);
  EXPECT_EQ(b.load(), 1);
  EXPECT_FALSE(f.jobs.Holds("a", "plan"));
  EXPECT_TRUE(f.jobs.Holds("b", "plan"));

  try {
    f.jobs.Replace("b", "plan", "@every h", [](cron::Instant) {});
    ADD_FAILURE() << "a refused expression was taken";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "创建定时任务[@every h]失败！");
  }
  EXPECT_TRUE(f.jobs.Holds("b", "plan")) << "a refused expression leaves the job it would replace";
}

}  // namespace
}  // namespace backup::cycle

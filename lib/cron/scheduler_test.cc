#include "lib/cron/scheduler.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/testing/captured_log.h"

namespace cron {
namespace {

using namespace std::chrono;

const Instant kStart = sys_days(year(2024) / 1 / 1) + hours(8);

// Waits (in real time, with a wide margin) for a condition other threads make true.
void WaitFor(const std::function<bool()>& done, const char* what) {
  const auto deadline = steady_clock::now() + seconds(30);
  while (!done()) {
    ASSERT_LT(steady_clock::now(), deadline) << "timed out waiting: " << what;
    std::this_thread::sleep_for(milliseconds(1));
  }
}

// A job that records the driven time of each start and can hold each run for a while.
class RecordingJob {
 public:
  explicit RecordingJob(ManualClock& clock, seconds hold = seconds(0)) : clock_(clock), hold_(hold) {}

  Scheduler::Job Job() {
    return [this] {
      const Instant start = clock_.Now();
      {
        std::lock_guard lock(mu_);
        starts_.push_back(start);
      }
      while (clock_.Now() < start + hold_) std::this_thread::sleep_for(milliseconds(1));
    };
  }
  std::vector<Instant> Starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }

 private:
  ManualClock& clock_;
  seconds hold_;
  mutable std::mutex mu_;
  std::vector<Instant> starts_;
};

class DrivenScheduler : public ::testing::Test {
 protected:
  // Moves the driven clock one second at a time. After each step a run whose time is
  // over has ended, every due run has been started or skipped, and a started run has
  // recorded its start.
  void Drive(Scheduler::EntryID id, const RecordingJob& job, seconds hold, int steps) {
    auto last_start = [&] {
      const auto starts = job.Starts();
      return starts.empty() ? Instant::min() : starts.back();
    };
    for (int i = 0; i < steps; ++i) {
      clock_->Advance(seconds(1));
      WaitFor([&] { return !(scheduler_.Running(id) && last_start() + hold <= clock_->Now()); }, "run ends");
      scheduler_.WaitDispatched(clock_->Now());
      WaitFor([&] { return !scheduler_.Running(id) || last_start() + hold > clock_->Now() || hold == seconds(0); },
              "run records its start");
      if (hold == seconds(0)) WaitFor([&] { return !scheduler_.Running(id); }, "quick run ends");
    }
  }

  // Stops and lets a held run end, before the job it runs goes away.
  void Finish(Scheduler::EntryID id, seconds hold) {
    scheduler_.Stop();
    clock_->Advance(hold);
    WaitFor([&] { return !scheduler_.Running(id); }, "last run ends");
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(kStart);
  Scheduler scheduler_{clock_};
};

TEST_F(DrivenScheduler, ALongJobSkipsTheRunsDueWhileItGoes) {
  RecordingJob job(*clock_, seconds(3));
  scheduler_.Start();
  const auto id = scheduler_.AddFunc("0/1 * * * * ?", job.Job());
  Drive(id, job, seconds(3), 20);
  Finish(id, seconds(3));
  const auto starts = job.Starts();
  ASSERT_GE(starts.size(), 4u);
  EXPECT_EQ(starts.front(), kStart + seconds(1));
  for (size_t i = 1; i < starts.size(); ++i) {
    const auto gap = duration_cast<seconds>(starts[i] - starts[i - 1]);
    EXPECT_TRUE(gap == seconds(3) || gap == seconds(4)) << "gap " << gap.count() << "s before run " << i;
  }
}

TEST_F(DrivenScheduler, EveryRunsAFullPeriodAfterAdding) {
  RecordingJob job(*clock_);
  scheduler_.Start();
  const auto id = scheduler_.AddFunc("@every 30s", job.Job());
  Drive(id, job, seconds(0), 65);
  Finish(id, seconds(0));
  EXPECT_EQ(job.Starts(), (std::vector<Instant>{kStart + seconds(30), kStart + seconds(60)}));
}

TEST_F(DrivenScheduler, NoRunStartsAfterStopWhileARunningOneFinishes) {
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  scheduler_.Start();
  const auto id = scheduler_.AddFunc("* * * * * *", [&] {
    ++runs;
    while (!release) std::this_thread::sleep_for(milliseconds(1));
  });
  clock_->Advance(seconds(1));
  WaitFor([&] { return runs == 1; }, "first run");
  scheduler_.Stop();
  EXPECT_TRUE(scheduler_.Running(id)) << "stop does not wait for the run";
  release = true;
  WaitFor([&] { return !scheduler_.Running(id); }, "run finishes");
  clock_->Advance(seconds(10));
  scheduler_.WaitDispatched(clock_->Now());  // returns at once: stopped
  EXPECT_EQ(runs, 1);
  EXPECT_THROW(scheduler_.AddFunc("0 0 * * *", [] {}), ParseError);
}

TEST_F(DrivenScheduler, AFaultIsLoggedAndTheJobStays) {
  testing_support::CapturedLog log;
  std::atomic<int> runs{0};
  scheduler_.Start();
  const auto id = scheduler_.AddFunc("* * * * * *", [&] {
    ++runs;
    throw std::runtime_error("disk gone");
  });
  for (int i = 1; i <= 3; ++i) {
    clock_->Advance(seconds(1));
    WaitFor([&] { return runs == i && !scheduler_.Running(id); }, "run");
  }
  EXPECT_EQ(log.Count("ERROR", "disk gone"), 3);
  scheduler_.Remove(id);
  clock_->Advance(seconds(1));
  scheduler_.WaitDispatched(clock_->Now());
  EXPECT_EQ(runs, 3) << "a removed entry does not run";
}

}  // namespace
}  // namespace cron

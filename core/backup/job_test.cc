#include "core/backup/job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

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

// One job at a time; only a pause of its own task (same project and id) stops it; the stop
// check says nothing before any job.
TEST(BackupSlot, OneJobAndItsOwnPause) {
  Slot slot;
  EXPECT_FALSE(slot.ShouldStop()) << "before any job";
  EXPECT_FALSE(slot.Pause("p", "t")) << "no job to pause";

  Held held;
  ASSERT_TRUE(slot.TryStart("p", "t", held.Run()));
  held.WaitEntered();
  EXPECT_TRUE(slot.Busy());
  EXPECT_FALSE(slot.TryStart("p", "other", [](const JobContext&) {})) << "the slot is taken";
  struct Case {
    const char* project;
    const char* task;
    bool stops;
  } cases[] = {{"p", "other", false}, {"q", "t", false}, {"p", "t", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.project) + "/" + k.task);
    EXPECT_EQ(slot.Pause(k.project, k.task), k.stops);
    EXPECT_EQ(slot.ShouldStop(), k.stops);
  }
  slot.WaitFree();
  EXPECT_TRUE(held.ended) << "the job saw its stop";
  EXPECT_FALSE(slot.Holds("p", "t"));

  // Free again: the next job runs to its end unless it is stopped.
  Held next;
  ASSERT_TRUE(slot.TryStart("p", "t2", next.Run()));
  next.WaitEntered();
  EXPECT_FALSE(slot.ShouldStop()) << "the stop of the job before is not the new one's";
  next.Release();
  slot.Wait();
  EXPECT_FALSE(next.ended);
}

// A job past its deadline finds its context ended; a closed slot cancels the running job,
// joins it and starts no other.
TEST(BackupSlot, DeadlineAndClose) {
  {
    Slot slot(std::chrono::milliseconds(0));
    Held held;
    ASSERT_TRUE(slot.TryStart("p", "t", held.Run()));
    slot.Wait();
    EXPECT_TRUE(held.ended);
  }
  Slot slot;
  Held held;
  ASSERT_TRUE(slot.TryStart("p", "t", held.Run()));
  held.WaitEntered();
  slot.Close();
  EXPECT_TRUE(held.ended);
  EXPECT_FALSE(slot.Busy());
  EXPECT_FALSE(slot.TryStart("p", "t", [](const JobContext&) {}));
}

}  // namespace
}  // namespace backup::logic

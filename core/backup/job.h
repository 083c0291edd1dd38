// The one backup or restore job of the process: the slot that admits it, its own thread,
// and the stop it checks between its steps (a pause of its own task, the hour's deadline,
// the shutdown).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace backup::logic {

// What a running job asks between its steps and pages.
class JobContext {
 public:
  explicit JobContext(std::chrono::steady_clock::duration limit)
      : deadline_(std::chrono::steady_clock::now() + limit) {}
  bool Ended() const { return cancelled_.load() || std::chrono::steady_clock::now() >= deadline_; }
  void Cancel() { cancelled_.store(true); }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> cancelled_{false};
};

class Slot {
 public:
  explicit Slot(std::chrono::steady_clock::duration limit = std::chrono::hours(1)) : limit_(limit) {}
  ~Slot() { Close(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Starts `run` on the job's thread for the task `task` of `project`; false, nothing
  // started, when a job holds the slot (or the slot is closed). The slot is free again
  // when `run` returns or throws.
  bool TryStart(const std::string& project, const std::string& task,
                std::function<void(const JobContext&)> run);
  // Cancels the running job when it is the task `task` of `project`; a pause of any other
  // task changes nothing. True when it cancelled.
  bool Pause(const std::string& project, const std::string& task);
  // Whether the latest job's context has ended; false before any job.
  bool ShouldStop() const;
  bool Busy() const;
  // Whether the task `task` of `project` holds the slot.
  bool Holds(const std::string& project, const std::string& task) const;
  // How long a job may run before its context ends.
  std::chrono::steady_clock::duration limit() const { return limit_; }
  // Waits for the running job to end (tests, shutdown).
  void Wait();
  // Waits until the task `task` of `project` no longer holds the slot, without joining its
  // thread (any thread may wait).
  void WaitEnded(const std::string& project, const std::string& task) const;
  // Waits until no job holds the slot, without joining (tests).
  void WaitFree() const;
  // Cancels the running job and joins it; no job starts afterwards.
  void Close();

 private:
  std::chrono::steady_clock::duration limit_;
  mutable std::mutex mu_;
  mutable std::condition_variable ended_;
  bool busy_ = false;
  bool closed_ = false;
  std::string project_, task_;
  std::shared_ptr<JobContext> context_;
  std::thread thread_;
};

}  // namespace backup::logic

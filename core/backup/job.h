// The backup and restore jobs of the process: one at a time per project (jobs of different
// projects run side by side), each on its own thread with the stop it checks between its
// steps (a pause of its own task, the hour's deadline, the shutdown, a lost slot).
//
// With Redis the project's slot is a lease held by the running job's instance and renewed
// while the job runs, so one job runs per project across instances, a pause through any
// instance reaches the job, and a job whose instance died is known by its lapsed lease.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace redisdb {
class Client;
}

namespace backup::logic {

// What a running job asks between its steps and pages.
class JobContext {
 public:
  // `asked_to_stop`, when given, tells whether another instance paused the job; it is asked
  // at most once a second, from the job's own thread.
  explicit JobContext(std::chrono::steady_clock::duration limit, std::function<bool()> asked_to_stop = {})
      : deadline_(std::chrono::steady_clock::now() + limit), asked_to_stop_(std::move(asked_to_stop)) {}
  bool Ended() const;
  void Cancel() { cancelled_.store(true); }
  // The job has written its end (its record's final status): what is left are its last
  // steps, and a start of the project's next job waits for them instead of being refused.
  void Finishing() const { finishing_.store(true); }
  bool finishing() const { return finishing_.load(); }

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::function<bool()> asked_to_stop_;
  mutable std::chrono::steady_clock::time_point next_ask_{};
  mutable std::atomic<bool> cancelled_{false};
  mutable std::atomic<bool> finishing_{false};
};

class Slot {
 public:
  struct Options {
    std::chrono::steady_clock::duration limit = std::chrono::hours(1);  // a job's deadline
    std::shared_ptr<redisdb::Client> redis;  // null: the slots are this process's alone
    std::string instance;                    // this process among the instances; "" makes one
    std::chrono::milliseconds lease{30000};  // the slot lease's expiry, renewed every third
    // How long a start waits for a job of the project here that is finishing.
    std::chrono::milliseconds finish_wait{10000};
  };
  Slot() : Slot(Options{}) {}
  explicit Slot(Options options);
  ~Slot() { Close(); }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Starts `run` on a thread of its own for the task `task` of `project`; false, nothing
  // started, when a job of the project runs here or on another instance (or the slot is
  // closed); a job here that is finishing is waited for. The project's slot is free again when `run` returns or throws. A failing
  // Redis throws.
  bool TryStart(const std::string& project, const std::string& task, std::function<void(const JobContext&)> run);
  // Stops the job of the task `task` of `project`, wherever it runs; a pause of any other
  // task changes nothing. True when the job was found.
  bool Pause(const std::string& project, const std::string& task);
  // Whether the task `task` of `project` runs in this process.
  bool Holds(const std::string& project, const std::string& task) const;
  // Whether the task `task` of `project` runs in this process or holds the project's slot
  // lease on another instance; nullopt when Redis cannot tell.
  std::optional<bool> Live(const std::string& project, const std::string& task) const;
  bool Busy() const;  // any job runs here
  std::chrono::steady_clock::duration limit() const { return options_.limit; }

  // Waits until the task `task` of `project` no longer runs here, without joining its
  // thread (any thread may wait).
  void WaitEnded(const std::string& project, const std::string& task) const;
  // Waits until no job runs here, without joining (tests).
  void WaitFree() const;
  // Cancels every running job and joins them all; no job starts afterwards.
  void Close();

 private:
  struct Job {
    std::string task;
    bool running = false;
    std::shared_ptr<JobContext> context;
    std::thread thread;
  };
  std::string LeaseKey(const std::string& project) const;
  std::string StopKey(const std::string& project, const std::string& task) const;
  std::string Owner(const std::string& task) const { return options_.instance + "/" + task; }
  // The job's thread: its slot lease kept while `run` runs, then released.
  void Run(const std::string& project, const std::string& task, const std::shared_ptr<JobContext>& context,
           const std::function<void(const JobContext&)>& run);

  Options options_;
  mutable std::mutex mu_;
  mutable std::condition_variable ended_;
  bool closed_ = false;
  std::map<std::string, Job> jobs_;  // by project
};

}  // namespace backup::logic

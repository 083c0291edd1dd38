// The process's job scheduler: jobs under job expressions (lib/cron/schedule.h), each due
// run on a thread of its own (joined once it has ended). A run that comes due while the previous run of the same job
// is still going is skipped without a trace. A fault escaping a job is logged at error
// level and the job stays scheduled.
//
//   auto s = std::make_shared<cron::Scheduler>();
//   s->Start();
//   auto id = s->AddFunc("0/1 * * * * ?", [] { ... });   // throws cron::ParseError
//   s->Stop();   // no run begins afterwards; runs in progress finish on their own
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "lib/cron/clock.h"
#include "lib/cron/schedule.h"

namespace cron {

class Scheduler {
 public:
  using Job = std::function<void()>;
  using EntryID = int64_t;

  explicit Scheduler(std::shared_ptr<Clock> clock = SystemClock());
  // Stops, then waits for the runs still going.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // The first run is the expression's first time after now. Any thread, any time.
  EntryID AddFunc(std::string_view expression, Job job);
  // The same for a schedule of any kind (lib/cron/interval.h).
  EntryID AddSchedule(std::shared_ptr<const Schedule> schedule, Job job);
  void Remove(EntryID id);

  // What an entry has done and will do: runs started so far, the time the last one was
  // due (Instant::min() before the first) and the next time due.
  struct Status {
    int64_t run_count = 0;
    Instant last_run = Instant::min();
    Instant next_run = Instant::max();
  };
  // None for an entry that is not (or no longer) scheduled.
  std::optional<Status> StatusOf(EntryID id) const;

  void Start();
  // Idempotent; returns once the dispatching thread has ended.
  void Stop();

  // Whether a run of the entry is going.
  bool Running(EntryID id) const;
  // For driven clocks: blocks until every run due at or before `t` has been started or
  // skipped (returns at once when stopped).
  void WaitDispatched(Instant t) const;

 private:
  struct Entry;
  struct Shared;
  void Loop();
  void Dispatch(Instant now);

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<Shared> shared_;  // outlives the scheduler while runs are going
  mutable std::mutex mu_;
  mutable std::condition_variable wake_, dispatched_;
  std::map<EntryID, std::shared_ptr<Entry>> entries_;
  EntryID next_id_ = 1;
  bool started_ = false, stopping_ = false;
  Instant dispatched_until_ = Instant::min();
  std::thread loop_;
};

// The scheduler of the object graph, started at once.
std::shared_ptr<Scheduler> InitCron(std::shared_ptr<Clock> clock = SystemClock());

}  // namespace cron

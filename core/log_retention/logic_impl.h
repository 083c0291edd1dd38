// The retention logic behind `log_retention::logic::Cycle`, for the module and tests: the
// plans with their checks, their own interval scheduler and job map, the runs, and the
// archived log over the log's own reading rules.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "core/log_retention/logic.h"
#include "core/log_retention/movers.h"
#include "lib/cron/scheduler.h"
#include "lib/redis/firing_once.h"

namespace frame {
class Projects;
}
namespace oplog::logic {
class Entries;
}

namespace log_retention::store {
class Cycle;
}

namespace log_retention::logic {

struct Deps {
  std::shared_ptr<const store::Cycle> store;
  std::shared_ptr<const oplog::logic::Entries> log;          // the entries of plan changes and runs
  std::shared_ptr<const oplog::logic::Entries> archived;     // the log's reads over "log_archive"
  std::shared_ptr<const frame::Projects> projects;    // whose plans Start resumes
  std::shared_ptr<cron::Clock> clock = cron::SystemClock();
  std::string root_user;                                     // `UserName` of the Root settings
  std::chrono::milliseconds resume_retry = std::chrono::minutes(1);
  std::chrono::seconds mover_limit = std::chrono::hours(1);
  // A firing's lease across instances: a dead holder's firing moves within ttl + poll.
  redisdb::FiringTimes firing;
};

class CycleLogic : public Cycle {
 public:
  explicit CycleLogic(Deps deps);
  ~CycleLogic() override;

  std::string Create(const ctx::Context& c, const std::string& project, const Caller& caller,
                     plan::CycleConfigSchema doc) const override;
  PlanList Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const override;
  plan::CycleConfigSchema QueryByName(const ctx::Context& c, const std::string& project,
                                      const std::string& id) const override;
  plan::CycleConfigSchema UpdateCron(const ctx::Context& c, const std::string& project, const Caller& caller,
                                     const std::string& id, const std::string& task_type,
                                     const json::object& change) const override;
  void DeleteByID(const ctx::Context& c, const std::string& project, const Caller& caller, const std::string& id,
                  const std::string& task_type) const override;
  void DeleteMany(const ctx::Context& c, const std::string& project, const Caller& caller,
                  db::QueryOption option) const override;
  std::string ExecOneTime(const ctx::Context& c, const std::string& project, const Caller& caller,
                          const plan::OnetimeConfig& request) const override;

  ArchivedList QueryArcLogs(const ctx::Context& c, const std::string& project, const std::string& user_id,
                            db::QueryOption* option) const override;
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                   const std::string& id) const override;
  void RestoreLogByID(const ctx::Context& c, const std::string& project, const std::string& user_id,
                      const std::string& id) const override;
  void DeleteArcLogByID(const ctx::Context& c, const std::string& project, const std::string& id) const override;

  std::vector<json::object> OneJobStatus(const std::string& project) const override;
  std::vector<json::object> AllJobStatus() const override;

  // Starts the scheduler and resumes every project's plans in the background (a failed
  // project list is logged and tried again after `resume_retry`). The answer stops it:
  // every job removed, the scheduler and the movers stopped.
  std::function<void()> Start();
  // Schedules the stored plans of one project, and drops the jobs of its plans no longer
  // stored.
  void ResumeTask(const std::string& project) const;
  // A plan written or deleted on any instance (its change notice): its job follows the
  // plan as stored now.
  void PlanChanged(const std::string& project, const std::string& id) const;
  // Every project's plans read again (the notices may have been missed); a failed project
  // list throws.
  void ResumeOnce() const;

  // What a plan's job runs at its time `due`, once across instances (the instance that takes
  // the firing renews its lease until the run ends; the others wait and take it over when
  // its holder dies): the stored plan read by id (none, or disabled: nothing; another
  // schedule than the job's: the job follows the plan, this firing runs nothing), the
  // every-n-years test of yearly plans, then the clean or archive, waiting for its move,
  // with its entry. Answers the entries cleaned or archived.
  int64_t Fire(const std::string& project, const std::string& plan_id, util::timex::Instant due) const;
  // Waits until no archive mover runs (tests and benchmarks).
  void WaitMovers() const { movers_.WaitIdle(); }
  // Blocks until every firing due at or before `t` has been started (for driven clocks).
  void WaitDispatched(util::timex::Instant t) const { scheduler_->WaitDispatched(t); }
  // Whether Start's resumption has scheduled every project's plans.
  bool Resumed() const { return resumed_.load(); }
  // Firings ended so far, whatever they did.
  int64_t FiringsDone() const { return firings_done_.load(); }

 private:
  struct CronJob {
    cron::Scheduler::EntryID entry = 0;
    plan::CycleConfigSchema config;
  };
  // The schedule of a validated plan: 120230017 for another cycle type, 120230018 for a
  // time or day the scheduler cannot use.
  std::shared_ptr<const cron::Schedule> ScheduleOf(const plan::CycleConfigSchema& doc) const;
  // Under mu_ held exclusively: the job of the plan replaced by one on `schedule`.
  void ReplaceJobLocked(const std::string& project, const plan::CycleConfigSchema& doc,
                        std::shared_ptr<const cron::Schedule> schedule) const;
  void RemoveJobLocked(const std::string& project, const std::string& id) const;
  // The create's checks of a plan against the project's other plans.
  void TypeDuplicationCheck(const ctx::Context& c, const std::string& project, plan::CycleConfigSchema& doc) const;
  int64_t ClearAllLogs(const std::string& project, const plan::CycleConfigSchema& doc, bool wait = false) const;
  // Counts what the filter selects and starts its mover; with `wait`, returns once it ended.
  int64_t ArchiveOnce(const std::string& project, const db::QueryOption& option, bool wait = false) const;
  void InsertLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                 const std::string& user_id, const plan::OperationLog& entry, const json::value* data = nullptr,
                 const json::value* old_data = nullptr) const;
  json::object StatusOf(const std::string& project, const CronJob& job) const;
  void ResumeAll() const;
  // The plan's run inside its firing.
  int64_t FireStored(const std::string& project, const std::string& plan_id, util::timex::Instant due) const;
  // Waits `d` on the shutdown; false once stopping.
  bool Pause(std::chrono::milliseconds d) const;

  Deps deps_;
  std::unique_ptr<cron::Scheduler> scheduler_;
  mutable std::shared_mutex mu_;
  mutable std::map<std::string, std::map<std::string, CronJob>> jobs_;  // project -> plan id
  mutable Movers movers_;
  mutable std::atomic<int64_t> firings_done_{0};
  mutable std::atomic<bool> resumed_{false};
  mutable std::mutex resume_mu_;
  mutable std::condition_variable resume_stop_;
  bool stopping_ = false;
  std::thread resume_;
};

}  // namespace log_retention::logic

// The periodic plans behind "/core/backupCycle": their rows in "backup_cycle", one job per
// enabled plan on the process scheduler, each run an export of the project named by the
// plan's stem and the run's time, the plan's backups beyond its `keep` deleted once a run's
// backup succeeded, and the scheduling of every project's plans at start-up.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "core/backup/cycle_jobs.h"
#include "core/backup/cycle_plan.h"
#include "core/backup/logic_impl.h"
#include "lib/redis/firing_once.h"

namespace frame {
class Projects;
}
namespace redisdb {
class Client;
}

namespace backup::cycle {

struct Deps {
  std::shared_ptr<const store::Records> plans;  // "backup_cycle"
  std::shared_ptr<const logic::Backup> backups;
  std::shared_ptr<logic::Slot> slot;  // where a run waits for its backup's end
  std::shared_ptr<Jobs> jobs;
  std::shared_ptr<const frame::Projects> projects;
  std::shared_ptr<redisdb::Client> redis;  // may be null: every firing runs here
  std::shared_ptr<cron::Clock> clock;      // the start-up's stagger runs on it
  std::string root_user;                   // the identity of jobs added at start-up
  std::chrono::seconds stagger{420};
  std::chrono::steady_clock::duration retry = std::chrono::seconds(60);
  // A firing's lease across instances: a dead holder's firing moves within ttl + poll.
  redisdb::FiringTimes firing;
};

// The kind of the change notice of a plan written ({"project", "kind", "id": the plan's}).
inline constexpr std::string_view kPlanNotice = "backupPlan";

class BackupCycle : public std::enable_shared_from_this<BackupCycle> {
 public:
  explicit BackupCycle(Deps deps) : deps_(std::move(deps)) {}
  ~BackupCycle() { Close(); }
  BackupCycle(const BackupCycle&) = delete;
  BackupCycle& operator=(const BackupCycle&) = delete;

  // The plan (its id set) stored, then its job added under the caller's identity; a job
  // that cannot be added takes the row back. Answers "".
  // Codes: errors::codes::kBlankName, errors::codes::kNameTaken (field "name").
  std::string Create(const ctx::Context& c, const std::string& project, const logic::Caller& caller,
                     const json::object& plan) const;
  // The plan `id` rewritten with what the body carries and its job replaced (or removed
  // when disabled); an id without a row changes nothing and schedules nothing.
  // Codes: those of Create.
  void Update(const ctx::Context& c, const std::string& project, const std::string& id, const logic::Caller& caller,
              const json::object& plan) const;
  void Delete(const ctx::Context& c, const std::string& project, const std::string& id) const;
  // {} for an id no plan has.
  json::object Get(const ctx::Context& c, const std::string& project, const std::string& id) const;
  logic::Page Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const;

  // Returns once the project list was read (tried again every `retry` until then), with
  // one task per project ending the backup jobs a stopped process left behind, then
  // scheduling its enabled plans `stagger` apart under the root user.
  void InitBackupCycleJob();
  // After a restore of the project's plans: its jobs replaced by those of the plans as they
  // now stand, at once and under the root user, as at start-up.
  void Reschedule(const ctx::Context& c, const std::string& project) const;
  // A plan written or deleted on any instance (its change notice): its job follows the plan
  // as stored now, under the root user as at start-up.
  void PlanChanged(const std::string& project, const std::string& id) const;
  // Ends the start-up's waits and tasks, and the runs' effect: a firing after it does nothing.
  void Close();

  const Jobs& jobs() const { return *deps_.jobs; }
  // The pause between reads of the project list at start-up (60 s; tests shorten it).
  void SetRetry(std::chrono::steady_clock::duration retry) { deps_.retry = retry; }
  // Waits until no backup or restore holds the slot (tests).
  void WaitIdle() const { deps_.slot->WaitFree(); }

 private:
  // What a job's runs need, fixed when it is added.
  struct Run {
    std::string project, plan, file_name, log_name, expression;
    int64_t hours = 0;
    int64_t keep = 0;
    json::object item;
    logic::Caller caller;
  };

  // The checks before a plan is written: its name (unique beside the plan `id`), then for
  // an enabled plan its interval and stem; answers the job expression, "" when disabled.
  std::string Checked(const ctx::Context& c, const std::string& project, const std::string& id,
                      const json::object& plan, Path path) const;
  // The job of the stored plan replaced (removed when disabled); when that fails, `undo`
  // takes the row back and the failure goes on.
  void Rejob(const std::string& project, const json::object& plan, const std::string& expression, Path path,
             const logic::Caller& caller, const std::function<void()>& undo) const;
  void InitOnce();
  // The project's plans, the k-th scheduled k staggers after `began`.
  void AddProject(const std::string& project, cron::Instant began) const;
  store::Found StoredPlans(const ctx::Context& c, const std::string& project) const;
  // The run of a stored plan under the root user; none when disabled, and a plan without
  // its interval throws.
  std::optional<Run> StartUpRun(const std::string& project, const json::object& plan) const;
  void AddBackupCycle(const std::string& project, const json::object& plan) const;
  Jobs::Job JobOf(Run run) const;
  // Replaces the plan's job by one of `run`.
  void Schedule(Run run) const;
  Run RunOf(const std::string& project, const json::object& plan, const std::string& expression, Path path,
            const logic::Caller& caller, std::string log_name) const;
  // Once across instances per plan and interval: the instance that takes the firing runs
  // FireStored, renewing its lease until the backup has ended; the others wait and take
  // it over when its holder dies.
  void Fire(Run run, cron::Instant due) const;
  // The run of the plan as stored now (deleted, disabled or rescheduled: none, and the
  // job follows the plan).
  void FireStored(Run run, std::time_t at) const;
  void Announce(const std::string& project, const std::string& id) const;
  // Waits `d` on the close; false once closed.
  bool PauseFor(std::chrono::milliseconds d) const;
  void Prune(const Run& run, const std::string& backup) const;
  // Waits on the clock until `until`; false once closed.
  bool PauseUntil(cron::Instant until) const;

  Deps deps_;
  mutable std::mutex mu_;
  mutable std::condition_variable closing_;
  std::atomic<bool> closed_{false};
  std::vector<std::thread> tasks_;
};

}  // namespace backup::cycle

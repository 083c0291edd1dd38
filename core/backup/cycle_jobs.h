// The jobs of the periodic plans on the process scheduler, one per enabled plan and keyed
// by project and plan id, so that one plan id in two projects keeps two jobs. The change
// of one plan's job (the old one removed, the new one added, its entry stored) is one hold
// of the table's lock, so two changes of a plan never leave it two jobs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/cron/scheduler.h"

namespace backup::cycle {

class Jobs {
 public:
  // A run learns the time it was due (its firing).
  using Run = std::function<void(cron::Instant due)>;

  explicit Jobs(std::shared_ptr<cron::Scheduler> scheduler) : scheduler_(std::move(scheduler)) {}

  // Replaces the plan's job by one running `run` under `expression`. When the scheduler refuses
  // the expression, throws errors::New("创建定时任务[<expression>]失败！") and the old job stays.
  void Replace(const std::string& project, const std::string& plan, const std::string& expression, Run run);
  // The project's jobs all replaced by `jobs` (plan id, expression, run) in one hold of the
  // lock; every expression is parsed first, so a refused one changes nothing and throws as
  // Replace does.
  struct Job {
    std::string plan, expression;
    Run run;
  };
  void ReplaceProject(const std::string& project, std::vector<Job> jobs);
  // Nothing for a plan without a job.
  void Remove(const std::string& project, const std::string& plan);
  bool Holds(const std::string& project, const std::string& plan) const;
  // What the plan's job has done (none without a job), and whether a run of it is going.
  std::optional<cron::Scheduler::Status> StatusOf(const std::string& project, const std::string& plan) const;
  bool Running(const std::string& project, const std::string& plan) const;
  // The pairs of plan and entry id, for the debug lines.
  std::string Text() const;

 private:
  // Adds the job to the scheduler (the lock held).
  cron::Scheduler::EntryID Add(std::shared_ptr<const cron::Schedule> schedule, Run run);

  std::shared_ptr<cron::Scheduler> scheduler_;
  mutable std::shared_mutex mu_;
  std::map<std::pair<std::string, std::string>, cron::Scheduler::EntryID> entries_;
};

// The job expression's refusal text.
std::string RefusedExpression(const std::string& expression);

}  // namespace backup::cycle

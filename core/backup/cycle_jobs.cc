/*
 * Keeps a map from project and plan id to scheduler entry id in step with the scheduler. Changes
 * hold the mutex exclusively and lookups share it. Expressions are parsed before the lock is
 * taken, so a refusal is thrown while the map and the scheduler are still untouched.
 */
#include "core/backup/cycle_jobs.h"

#include <atomic>
#include <mutex>

#include "lib/cron/schedule.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"

namespace backup::cycle {

// Also used by the plan logic's own expression check, so both refusals read the same.
std::string RefusedExpression(const std::string& expression) {
  return format::Sprintf("创建定时任务[%s]失败！", expression);
}

namespace {

std::shared_ptr<const cron::Schedule> Parsed(const std::string& expression) {
  try {
    return cron::Parse(expression);
  } catch (const cron::ParseError&) {
    // Only a parse error is translated; other exceptions pass through unchanged.
    throw errors::New(RefusedExpression(expression));
  }
}

}  // namespace

cron::Scheduler::EntryID Jobs::Add(std::shared_ptr<const cron::Schedule> schedule, Run run) {
  // The job learns its own entry once added, to read the time it was due.
  auto entry = std::make_shared<std::atomic<cron::Scheduler::EntryID>>(0);
  // The job captures a raw scheduler pointer: a shared_ptr inside a job that the scheduler itself
  // holds would form a cycle and keep the scheduler alive.
  const cron::Scheduler::EntryID id =
      scheduler_->AddSchedule(std::move(schedule), [scheduler = scheduler_.get(), entry, run = std::move(run)] {
        const auto status = scheduler->StatusOf(entry->load());
        // Without a status the run gets Instant::min(), which BackupCycle::Fire takes as an
        // unknown due time and replaces with the clock's present time.
        run(status ? status->last_run : cron::Instant::min());
      });
  entry->store(id);
  return id;
}

void Jobs::Replace(const std::string& project, const std::string& plan, const std::string& expression, Run run) {
  std::shared_ptr<const cron::Schedule> schedule = Parsed(expression);
  std::unique_lock lock(mu_);
  const auto key = std::make_pair(project, plan);
  if (auto held = entries_.find(key); held != entries_.end()) {
    scheduler_->Remove(held->second);
    // Erased before the new job is added, so that if Add throws, the map does not keep the id of a
    // removed entry.
    entries_.erase(held);
  }
  // The right side of an assignment is evaluated first, so a throw from Add leaves no empty entry
  // under the key.
  entries_[key] = Add(std::move(schedule), std::move(run));
}

void Jobs::ReplaceProject(const std::string& project, std::vector<Job> jobs) {
  std::vector<std::shared_ptr<const cron::Schedule>> schedules;
  // Built in the order of `jobs`, so schedules[i] belongs to jobs[i] in the loop below.
  for (const Job& job : jobs) schedules.push_back(Parsed(job.expression));
  std::unique_lock lock(mu_);
  // Keys sort by project and then plan, and an empty plan id sorts first, so this starts at the
  // project's first job. With keys (a,x), (b,p1), (b,p2), (c,y) and project b, it removes p1 and
  // p2 and stops at c.
  for (auto held = entries_.lower_bound(std::make_pair(project, std::string()));
       held != entries_.end() && held->first.first == project;) {
    scheduler_->Remove(held->second);
    held = entries_.erase(held);
  }
  // An empty `jobs` adds nothing, which leaves the project without jobs.
  for (size_t i = 0; i < jobs.size(); ++i) {
    entries_[std::make_pair(project, jobs[i].plan)] = Add(std::move(schedules[i]), std::move(jobs[i].run));
  }
}

void Jobs::Remove(const std::string& project, const std::string& plan) {
  std::unique_lock lock(mu_);
  if (auto held = entries_.find(std::make_pair(project, plan)); held != entries_.end()) {
    scheduler_->Remove(held->second);
    entries_.erase(held);
  }
}

bool Jobs::Holds(const std::string& project, const std::string& plan) const {
  std::shared_lock lock(mu_);
  return entries_.contains(std::make_pair(project, plan));
}

std::optional<cron::Scheduler::Status> Jobs::StatusOf(const std::string& project, const std::string& plan) const {
  std::shared_lock lock(mu_);
  const auto held = entries_.find(std::make_pair(project, plan));
  if (held == entries_.end()) return std::nullopt;
  return scheduler_->StatusOf(held->second);
}

bool Jobs::Running(const std::string& project, const std::string& plan) const {
  std::shared_lock lock(mu_);
  const auto held = entries_.find(std::make_pair(project, plan));
  // The map lookup is tested first, so the end iterator is never dereferenced and a plan without a
  // job counts as not running.
  return held != entries_.end() && scheduler_->Running(held->second);
}

std::string Jobs::Text() const {
  std::shared_lock lock(mu_);
  std::string text = "map[";
  for (const auto& [key, id] : entries_) {
    // "map[" is 4 characters long, so a longer text already holds a pair and needs a space: two
    // jobs give map[p/a:1 p/b:2].
    if (text.size() > 4) text += " ";
    text += key.first + "/" + key.second + ":" + std::to_string(id);
  }
  return text + "]";
}

}  // namespace backup::cycle

#include "core/backup/cycle_jobs.h"

#include <atomic>
#include <mutex>

#include "lib/cron/schedule.h"
#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"

namespace backup::cycle {

std::string RefusedExpression(const std::string& expression) {
  return format::Sprintf("创建定时任务[%s]失败！", expression);
}

void Jobs::Replace(const std::string& project, const std::string& plan, const std::string& expression, Run run) {
  std::shared_ptr<const cron::Schedule> schedule;
  try {
    schedule = cron::Parse(expression);
  } catch (const cron::ParseError&) {
    throw errors::New(RefusedExpression(expression));
  }
  // The job learns its own entry once added, to read the time it was due.
  auto entry = std::make_shared<std::atomic<cron::Scheduler::EntryID>>(0);
  std::unique_lock lock(mu_);
  const auto key = std::make_pair(project, plan);
  if (auto held = entries_.find(key); held != entries_.end()) {
    scheduler_->Remove(held->second);
    entries_.erase(held);
  }
  const cron::Scheduler::EntryID id =
      scheduler_->AddSchedule(std::move(schedule), [scheduler = scheduler_.get(), entry, run = std::move(run)] {
        const auto status = scheduler->StatusOf(entry->load());
        run(status ? status->last_run : cron::Instant::min());
      });
  entry->store(id);
  entries_[key] = id;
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
  return held != entries_.end() && scheduler_->Running(held->second);
}

std::string Jobs::Text() const {
  std::shared_lock lock(mu_);
  std::string text = "map[";
  for (const auto& [key, id] : entries_) {
    if (text.size() > 4) text += " ";
    text += key.first + "/" + key.second + ":" + std::to_string(id);
  }
  return text + "]";
}

}  // namespace backup::cycle

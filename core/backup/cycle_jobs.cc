#include "core/backup/cycle_jobs.h"

#include <mutex>

#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"

namespace backup::cycle {

void Jobs::Replace(const std::string& project, const std::string& plan, const std::string& expression,
                   std::function<void()> run) {
  std::unique_lock lock(mu_);
  const auto key = std::make_pair(project, plan);
  if (auto held = entries_.find(key); held != entries_.end()) {
    scheduler_->Remove(held->second);
    entries_.erase(held);
  }
  cron::Scheduler::EntryID id = 0;
  try {
    id = scheduler_->AddFunc(expression, std::move(run));
  } catch (const cron::ParseError&) {
    throw errors::New(format::Sprintf("创建定时任务[%s]失败！", expression));
  }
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

#include "core/oplog/log_count.h"

#include "core/oplog/entries.h"

namespace oplog::logic {

int64_t LogCounts::Current(const ctx::Context& c, std::string_view project, db::Client& db) {
  const auto now = Clock::now();
  {
    std::lock_guard lock(mu_);
    auto it = kept_.find(project);
    if (it != kept_.end() && now - it->second.taken < max_age_) return it->second.count;
  }
  // Counted outside the lock: a slow count holds up no other project.
  const int64_t count = CountEntries(c, project, db);
  std::lock_guard lock(mu_);
  kept_[std::string(project)] = Kept{count, now};
  return count;
}

void LogCounts::Stored(std::string_view project) {
  std::lock_guard lock(mu_);
  if (auto it = kept_.find(project); it != kept_.end()) ++it->second.count;
}

}  // namespace oplog::logic

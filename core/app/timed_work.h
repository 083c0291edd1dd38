// The timed work that start-up begins once both servers serve, in this order: the
// periodic backup plans, the service token's refresh, the log retention cycles, the daily
// record archive and clean jobs, then the per-second flush of realtime point values. The
// plans' and daily jobs' firings run once across instances (lib/redis/firing_once.h).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/app/cleanup.h"

namespace auth {
class MirrorFeed;
}
namespace backup::cycle {
class BackupCycle;
}
namespace log_retention::logic {
class CycleLogic;
}
namespace settings {
struct Redis;
}

namespace frame {
class Graph;
class Projects;
}  // namespace frame

namespace app {

// A job on a scheduler: `add` registers it under `expression` and throws when the
// scheduler refuses the expression.
struct TimedJob {
  std::string name;
  std::string expression;
  std::function<void(const std::string& expression)> add;
};

// The archive and clean of model records run at midnight every day.
inline constexpr const char* kDailyJobExpression = "0 0 0 * * ?";

// Registers the jobs in order. One the scheduler refuses is logged at error level with its
// name and expression, and the rest are still registered: start-up goes on.
void AddTimedJobs(const std::vector<TimedJob>& jobs);

// Every instance holds every plan: the change notices of the retention and backup plans
// written on any instance reach `retention` and `backups` (either may be null) on a subscription
// of its own to the first address. Once subscribed the retention plans are read again; after
// a loss of the subscription the backup plans of every project too, as notices may have
// been missed. Answers the started subscription (Stop it before the plans go); null
// without an address.
std::shared_ptr<auth::MirrorFeed> FollowPlanNotices(const settings::Redis& redis,
                                                    std::shared_ptr<log_retention::logic::CycleLogic> retention,
                                                    std::shared_ptr<backup::cycle::BackupCycle> backups,
                                                    std::shared_ptr<const frame::Projects> projects);

// The timed work of the built graph; the retention cycles' stop goes last into `chain`.
// Throws when the service token cannot be stored.
void StartTimedWork(frame::Graph& graph, CleanupChain& chain);

}  // namespace app

// The timed work that start-up begins once both servers serve, in this order: the
// periodic backup plans, the service token's refresh, the log retention cycles, the daily
// record archive and clean jobs, then the per-second flush of realtime point values.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/app/cleanup.h"

namespace app {

class Graph;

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

// The timed work of the built graph; the retention cycles' stop goes last into `chain`.
// Throws when the service token cannot be stored.
void StartTimedWork(Graph& graph, CleanupChain& chain);

}  // namespace app

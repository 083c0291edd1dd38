// Log retention as other domains and the routes call it: the clean and archive plans of a
// project (the backup lists, creates, updates and deletes them here), their one-time runs,
// and the archived log searched, read, restored and deleted.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/log_retention/plan.h"
#include "lib/context/context.h"
#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace log_retention::logic {

struct Caller {
  std::string user_id;
  std::string remote_addr;
  std::string request_type;  // "service" writes no operation-log entry of the call
};

struct PlanList {
  int64_t count = 0;
  std::vector<plan::CycleConfigSchema> plans;
};

struct ArchivedList {
  int64_t count = 0;
  std::vector<json::object> entries;
};

class Cycle {
 public:
  virtual ~Cycle() = default;

  // Validates, checks the name and the other plans, builds the schedule, stores the plan and
  // schedules it; nothing is stored when any step fails. Answers the plan id.
  // Codes: codes::kPlanNotAdded (a name taken or unreadable), codes::kBadPlan (a plan that does
  // not validate), codes::kSameLogTypes and codes::kSameAsOtherPlan (another plan alike),
  // codes::kUnknownCycle, codes::kScheduleFailed.
  virtual std::string Create(const ctx::Context& c, const std::string& project, const Caller& caller,
                             plan::CycleConfigSchema doc) const = 0;
  // Codes: frame::codes::kBadTimeText for a "createTime" text of the filter that reads as no time.
  virtual PlanList Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const = 0;
  // An empty document for an unknown id.
  virtual plan::CycleConfigSchema QueryByName(const ctx::Context& c, const std::string& project,
                                              const std::string& id) const = 0;
  // The members `change` gives (keys of the request) over the stored plan; the same checks
  // as a create, sparing the plan itself; the row and the job change together or not at
  // all. Answers the plan as stored.
  // Codes: codes::kBlankPlan (neither name nor type), codes::kSpecialCharInName,
  // errors::codes::kWriteFailed (no such plan, or the write failed), then those of Create.
  virtual plan::CycleConfigSchema UpdateCron(const ctx::Context& c, const std::string& project, const Caller& caller,
                                             const std::string& id, const std::string& task_type,
                                             const json::object& change) const = 0;
  virtual void DeleteByID(const ctx::Context& c, const std::string& project, const Caller& caller,
                          const std::string& id, const std::string& task_type) const = 0;
  // The filter names plans by "name" {"$in": texts} and "task_type".
  virtual void DeleteMany(const ctx::Context& c, const std::string& project, const Caller& caller,
                          db::QueryOption option) const = 0;

  // A one-time clean (inside the call) or archive (the count now, the move in the
  // background); answers the diff text of its entry.
  // Codes: codes::kBadRun (no range, an unknown action, a time that is no object).
  virtual std::string ExecOneTime(const ctx::Context& c, const std::string& project, const Caller& caller,
                                  const plan::OnetimeConfig& request) const = 0;

  // The archived entries the option selects among those the user may see (the rules of
  // "/core/log"; the option is rewritten in place).
  virtual ArchivedList QueryArcLogs(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                    db::QueryOption* option) const = 0;
  // {} when there is no such entry or the user may not see it.
  virtual json::object Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                           const std::string& id) const = 0;
  // Moves the entry back into "log" under its id and time, in one transaction; plain error
  // "根据ID：[%s] 获取到的归档信息为空" when there is none.
  virtual void RestoreLogByID(const ctx::Context& c, const std::string& project, const std::string& user_id,
                              const std::string& id) const = 0;
  virtual void DeleteArcLogByID(const ctx::Context& c, const std::string& project, const std::string& id) const = 0;

  // The scheduled jobs with their run count, last and next run ("project_id", "config",
  // "last_run", "next_run", "run_count"), of one project and of all.
  virtual std::vector<json::object> OneJobStatus(const std::string& project) const = 0;
  virtual std::vector<json::object> AllJobStatus() const = 0;
};

}  // namespace log_retention::logic

// The archive and clean settings of a project's models, the one-time archive and clean
// runs, the restore of an archived record and the two daily jobs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/record/archive/logic.h"
#include "core/record/archive/runner.h"
#include "core/record/archive/store.h"
#include "lib/db/query_option.h"
#include "lib/redis/firing_once.h"
#include "lib/util/time_value.h"

namespace cron {
class Scheduler;
}
namespace frame {
class Projects;
}
namespace model::store {
class Reads;
}
namespace oplog::logic {
class AuditLog;
}
namespace permission::logic {
class TableData;
}
namespace record::query::logic {
class Records;
}
namespace record::write::logic {
class Records;
}
namespace redisdb {
class Client;
}

namespace record::archive::logic {

// The six operations of one settings table on the logic kit, for its record group: the name
// check, and `interval` of at least 1 and `duration` of at least 0 on every write that gives
// them. A change of an unknown id writes what the store does; a delete reads the table first.
class Settings : public Records {
 public:
  explicit Settings(std::shared_ptr<const store::Settings> store);
};

// Whether a stored setting can run: `interval` at least 1, `duration` absent or at least 0.
bool RunnableSetting(const json::object& setting);

// The cut-off of a daily job's setting on the day of `start` (local time), or none when
// the setting does not run that day: disabled, without `interval`, outside the day counts,
// or (a clean setting with a `duration`) a day of the month that is no multiple of
// `interval`.
std::optional<util::timex::Time> ArchiveCutOff(const json::object& setting, const util::timex::Time& start);
std::optional<util::timex::Time> CleanCutOff(const json::object& setting, const util::timex::Time& start);
// The selection of a due setting: records created before the cut-off, of its model, with
// its own query's keys laid over both.
json::object DailyFilter(const json::object& setting, const util::timex::Time& cut);

// Who starts a run and what it selects.
struct Run {
  std::string project;
  std::string user_id;
  std::string remote_addr;
  db::QueryOption query;
};

struct Deps {
  std::shared_ptr<db::Client> db;
  std::shared_ptr<const store::Settings> archive_settings, clean_settings;
  std::shared_ptr<const store::Moves> moves;
  std::shared_ptr<const model::store::Reads> models;
  std::shared_ptr<const record::query::logic::Records> records;
  std::shared_ptr<const record::write::logic::Records> writes;
  std::shared_ptr<const permission::logic::TableData> permissions;
  std::shared_ptr<const oplog::logic::AuditLog> audit;  // may be null: no entries of runs
  std::shared_ptr<cron::Scheduler> scheduler;           // may be null: no daily jobs
  std::shared_ptr<redisdb::Client> redis;               // may be null: no lease across instances
  std::shared_ptr<const frame::Projects> projects;
  std::string root_user;
  util::timex::Clock clock = util::timex::SystemNow;
  size_t batch = 1000;  // ids per transaction
  size_t workers = 3;  // one may hold a retry of a daily job's project list
  std::chrono::steady_clock::duration retry_after = std::chrono::minutes(10);
  // A daily firing's lease across instances: a dead holder's firing moves within ttl + poll.
  redisdb::FiringTimes firing;
};

class TableData {
 public:
  explicit TableData(Deps deps);
  ~TableData();

  // Queue the one-time runs; they answer nothing to the caller.
  void InstantArchive(Run run) const;
  void InstantClean(Run run) const;
  // The archived record back in the model's record table with its per-asset rows, for a
  // caller who may add records to the model.
  void Restore(const ctx::Context& c, const std::string& project, const std::string& user_id,
               const json::object& request) const;

  // The daily jobs on the scheduler, and one firing of each.
  TableData& ArchiveTableData(const std::string& expression);
  TableData& DeleteTableDataTask(const std::string& expression);
  void ArchiveTask() const;
  void DeleteTableData() const;

  // Waits until the queued runs have ended (tests, shutdown).
  void WaitIdle() const;
  void Close();

 private:
  void ArchiveRun(const Run& run, const Runner::Going& going) const;
  void CleanRun(const Run& run, const Runner::Going& going) const;
  // One page of the ids the run selects after `after`, in id order, as the acting user
  // views them; `edit`: within his edit scope.
  std::vector<std::string> SelectIds(const Run& run, const json::object& model, const json::object& filter,
                                     const std::string& after, bool archive, bool edit) const;
  std::optional<json::object> Model(const ctx::Context& c, const std::string& project, const std::string& id) const;
  void WriteLog(const Run& run, const std::string& type, const std::string& diff) const;
  // Held by the runs a daily firing queued: released by the last of them as it ends.
  using Token = std::shared_ptr<void>;
  using DailyFire = std::function<void(const std::string& project, const Token& token)>;
  // Queues a one-time run (an archive, else a clean), holding `token` until it ends.
  void Queue(Run run, bool archive, Token token) const;
  // Each project's firing of a job once across instances (per job, project and day).
  void EachProject(const std::string& job, const DailyFire& fire) const;
  // One project's firing: its runs queued, then waited for.
  void FireAndWait(const std::string& project, const DailyFire& fire) const;
  // Waits `d` on the close; false once closing.
  bool PauseFor(std::chrono::milliseconds d) const;
  std::string Today() const;  // the local date of the clock, as the leases name it
  bool IsRootOrAdmin(const ctx::Context& c, const std::string& project, const std::string& user_id) const;

  Deps deps_;
  mutable Runner runner_;
  mutable std::mutex pause_mu_;
  mutable std::condition_variable paused_;
  bool closing_ = false;
};

}  // namespace record::archive::logic

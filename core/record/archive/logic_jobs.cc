// The two daily jobs: every project's settings that are due start their one-time runs as
// the root user. Each project's firing is run once across instances, its lease renewed until
// its runs have ended (lib/redis/firing_once.h).
#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <utility>
#include <thread>

#include "core/frame/module/projects.h"
#include "core/record/archive/logic_impl.h"
#include "lib/entity/schema.h"
#include "lib/cron/scheduler.h"
#include "lib/log/logger.h"
#include "lib/redis/firing_once.h"
#include "lib/util/periods.h"
#include "lib/util/time_text.h"

namespace record::archive::logic {

namespace {

constexpr const char* kRootAddress = "127.0.0.1";

// A double is truncated toward zero, so 7.9 counts as 7, and a value that is no number gives 0.
// The cut-off functions call RunnableSetting before they read a day count through this, so the 0
// does not reach them as an interval.
int64_t Whole(const json::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) return static_cast<int64_t>(v.get_uint64());
  if (v.is_double()) return static_cast<int64_t>(v.get_double());
  return 0;
}

std::vector<json::object> AllSettings(const store::Settings& settings, const std::string& project) {
  db::QueryOption all;
  for (const auto& column : settings.kind().Table().columns) all.project[column.name] = 1;
  return settings.Query(ctx::Context(), project, std::move(all)).docs;
}

// The filter of a due setting: the age condition and the model, then its own query's keys.
json::object FilterOf(const json::object& setting, const util::timex::Time& cut) {
  json::object filter{{"createTime_default", json::object{{"$lt", util::timex::FormatRFC3339(cut)}}}};
  if (const json::value* table = setting.if_contains("table")) filter["table"] = *table;
  if (const json::value* query = setting.if_contains("query"); query && query->is_object()) {
    // A key present on both sides is replaced whole, not merged: a query with its own
    // createTime_default drops the cut-off condition above, and one with its own table decides
    // which model the run works on, since the run reads the model from this filter.
    for (const auto& [k, v] : query->get_object()) filter[k] = v;
  }
  return filter;
}

std::string SettingName(const json::object& setting) {
  const json::value* name = setting.if_contains("name");
  return name && name->is_string() ? std::string(name->get_string()) : std::string();
}

// Only a boolean true switches a setting off; a missing key, a null, a 1 or the text "true" leaves
// it enabled.
bool Disabled(const json::object& setting) {
  const json::value* d = setting.if_contains("disable");
  return d && d->is_bool() && d->get_bool();
}

}  // namespace

TableData& TableData::ArchiveTableData(const std::string& expression) {
  // The callback keeps a bare this, so the object has to outlive the scheduler's last firing. With
  // no scheduler the call does nothing and still returns the object for chaining.
  if (deps_.scheduler) deps_.scheduler->AddFunc(expression, [this] { ArchiveTask(); });
  return *this;
}

TableData& TableData::DeleteTableDataTask(const std::string& expression) {
  if (deps_.scheduler) deps_.scheduler->AddFunc(expression, [this] { DeleteTableData(); });
  return *this;
}

std::string TableData::Today() const {
  const util::timex::Civil day = util::timex::Time::Now(deps_.clock, util::timex::Zone::Local()).Fields();
  // Month and day carry no leading zeros, so the fifth of March ends in "-3-5". The text is part
  // of the lease name, so instances that formatted it differently would not see each other's
  // leases and would both fire.
  return std::to_string(day.year) + "-" + std::to_string(day.month) + "-" + std::to_string(day.day);
}

void TableData::EachProject(const std::string& job, const DailyFire& fire) const {
  std::vector<json::object> projects;
  try {
    projects = deps_.projects->List(ctx::Context());
  } catch (const std::exception& e) {
    logger::Errorf("查询项目错误,%s", e.what());
    logger::Errorf("归档的定时任务(每天)执行失败,10分钟后重试:%s", e.what());
    // Tried again after the pause, on the runner, as long as the firing's day lasts.
    const std::string day = Today();
    // The closure takes copies of job, fire and day because it runs after this call has returned.
    // If the list fails again, the nested EachProject posts another retry, so attempts go on until
    // one succeeds, the day changes or the runner closes.
    runner_.Post("retry/" + job, [this, job, fire, day](const Runner::Going& going) {
      const auto until = std::chrono::steady_clock::now() + deps_.retry_after;
      while (going() && std::chrono::steady_clock::now() < until) {
        // Sleeping in slices of at most 100 ms lets the loop notice a close quickly instead of
        // holding a worker for the whole retry pause.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(100), until - std::chrono::steady_clock::now()));
      }
      // A failure at 23:55 with a pause of ten minutes wakes at 00:05, finds another date and
      // gives up, leaving the new day to its own firing.
      if (going() && Today() == day) EachProject(job, fire);
    });
    return;
  }
  // Each project's firing once across instances for the day: first every project nobody
  // holds, then those another instance holds, taken over when it dies.
  const std::string day = Today();
  std::vector<std::pair<std::string, std::unique_ptr<redisdb::FiringOnce>>> held;
  for (const auto& p : projects) {
    const json::value* id = p.if_contains("id");
    if (!id || !id->is_string()) continue;
    const std::string project(id->get_string());
    auto firing = std::make_unique<redisdb::FiringOnce>(deps_.redis, "tabledata:" + job + ":" + project + ":" + day,
                                                        redisdb::InstanceOwner(), deps_.firing);
    try {
      // TryRun does not wait for another holder. A held firing is kept for the second loop, so one
      // busy project does not delay those that are free now; for other outcomes the firing object
      // is dropped here.
      if (firing->TryRun([&](const redisdb::FiringOnce::Lost&) { FireAndWait(project, fire); }) ==
          redisdb::FiringOnce::Outcome::kHeld) {
        held.emplace_back(project, std::move(firing));
      }
    } catch (const std::exception& e) {
      logger::Errorf("获取定时任务租约失败:%s", e.what());
    }
  }
  for (const auto& [project, firing] : held) {
    try {
      // This call may wait on another instance. It pauses through PauseFor, whose false on close
      // is what lets a shutdown end the wait.
      firing->Run([this](std::chrono::milliseconds d) { return PauseFor(d); },
                  [&](const redisdb::FiringOnce::Lost&) { FireAndWait(project, fire); });
    } catch (const std::exception& e) {
      logger::Errorf("获取定时任务租约失败:%s", e.what());
    }
  }
}

void TableData::FireAndWait(const std::string& project, const DailyFire& fire) const {
  // Set once every run the firing queued has ended (or was dropped by the runner's close).
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> runs = ended->get_future();
  {
    // A shared_ptr built on nullptr with a deleter still calls that deleter when its last copy
    // goes. Each queued run holds a copy, so the promise is set once, after the last run's closure
    // is destroyed.
    Token token(nullptr, [ended](void*) { ended->set_value(); });
    try {
      // If fire throws halfway, the runs it has already queued keep their copies of the token and
      // are still waited for.
      fire(project, token);
    } catch (const std::exception& e) {
      logger::Errorf("调用查询归档配置接口失败:%s", e.what());
    }
  }
  // The local token died with the block above, so a firing that queued nothing passes at once;
  // keeping it alive to this line would block forever. After a retry this wait occupies a runner
  // worker, so the queued runs need at least one other worker to finish.
  runs.wait();
}

bool TableData::PauseFor(std::chrono::milliseconds d) const {
  std::unique_lock lock(pause_mu_);
  // wait_for returns the predicate's value, so a full pause gives false and the method true. The
  // predicate is tested before sleeping, so a call made after Close returns false immediately.
  return !paused_.wait_for(lock, d, [this] { return closing_; });
}

std::optional<util::timex::Time> ArchiveCutOff(const json::object& setting, const util::timex::Time& start) {
  // Tested before the validity check, so disabled settings and those without an interval are
  // skipped silently, while an interval that is null or below 1 gets a log line.
  if (Disabled(setting) || !setting.contains("interval")) return std::nullopt;
  if (!RunnableSetting(setting)) {
    logger::Errorf("归档配置 %s 的天数无效, 已跳过", SettingName(setting));
    return std::nullopt;
  }
  const util::timex::Instant at = start.instant();
  // The helper is given a clock fixed at start, so the cut-off is counted from the firing's own
  // time and not from a later reading.
  return util::period::GetUnixToOldTimeDay(Whole(setting.at("interval")), [at] { return at; });
}

std::optional<util::timex::Time> CleanCutOff(const json::object& setting, const util::timex::Time& start) {
  if (Disabled(setting) || !setting.contains("interval")) return std::nullopt;
  if (!RunnableSetting(setting)) {
    logger::Errorf("清除配置 %s 的天数无效, 已跳过", SettingName(setting));
    return std::nullopt;
  }
  const int64_t interval = Whole(setting.at("interval"));
  const json::value* duration_value = setting.if_contains("duration");
  const int64_t duration = duration_value && !duration_value->is_null() ? Whole(*duration_value) : 0;
  // Without a duration, interval is an age in days, as for the archive. With one, interval picks
  // the days of the month to run on and duration becomes the age.
  if (duration == 0) {
    const util::timex::Instant at = start.instant();
    return util::period::GetUnixToOldTimeDay(interval, [at] { return at; });
  }
  const util::timex::Civil at = start.Fields();
  // An interval of 10 with a duration of 30 runs on days 10, 20 and 30 and selects what is older
  // than 30 days at the same time of day. An interval above 31 matches no day. RunnableSetting has
  // already ruled out a zero divisor.
  if (at.day % interval != 0) {
    logger::Debugf("未到定时清除执行时间:%s", SettingName(setting));
    return std::nullopt;
  }
  return util::period::GetFutureDayTimeSpecific(start, -duration, at.hour, at.minute, at.second);
}

void TableData::ArchiveTask() const {
  EachProject("archive", [this](const std::string& project, const Token& token) {
    // Taken once per project, so its settings are all measured against the same moment.
    const util::timex::Time start = util::timex::Time::Now(deps_.clock, util::timex::Zone::Local());
    for (const json::object& setting : AllSettings(*deps_.archive_settings, project)) {
      const std::optional<util::timex::Time> cut = ArchiveCutOff(setting, start);
      if (!cut) continue;
      Run run{project, deps_.root_user, kRootAddress, {}};
      run.query.filter = FilterOf(setting, *cut);
      Queue(std::move(run), /*archive=*/true, token);
    }
  });
}

void TableData::DeleteTableData() const {
  EachProject("clean", [this](const std::string& project, const Token& token) {
    const util::timex::Time start = util::timex::Time::Now(deps_.clock, util::timex::Zone::Local());
    for (const json::object& setting : AllSettings(*deps_.clean_settings, project)) {
      const std::optional<util::timex::Time> cut = CleanCutOff(setting, start);
      if (!cut) continue;
      Run run{project, deps_.root_user, kRootAddress, {}};
      run.query.filter = FilterOf(setting, *cut);
      // Set after FilterOf, so the setting's own boolean wins over a hasArchive key in its query.
      // CleanRun takes the key out again before it selects records.
      if (const json::value* archive = setting.if_contains("hasArchive"); archive && archive->is_bool()) {
        run.query.filter["hasArchive"] = *archive;
      }
      Queue(std::move(run), /*archive=*/false, token);
    }
  });
}

json::object DailyFilter(const json::object& setting, const util::timex::Time& cut) { return FilterOf(setting, cut); }

}  // namespace record::archive::logic

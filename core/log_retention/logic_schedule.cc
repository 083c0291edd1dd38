// The plans' own interval scheduler: a plan's schedule from its cycle and anchor, the job
// map, the resumption of every project at start, each firing run once across instances,
// and the jobs' status.
#include <set>

#include "core/log_retention/errors.h"
#include "core/log_retention/logic_impl.h"
#include "core/log_retention/store.h"
#include "core/frame/module/projects.h"
#include "lib/cron/interval.h"
#include "lib/errors/response_error.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"
#include "lib/util/time_layout.h"
#include "lib/util/time_text.h"

namespace log_retention::logic {

namespace {

using plan::CycleConfigSchema;
using util::timex::Instant;
using util::timex::Zone;

// Gives each stored plan a scheduler entry, kept in jobs_ by project and plan id under mu_. The
// entry calls Fire, which lets one instance take the firing, and FireStored then reads the plan
// again before anything is cleaned or archived. Start's thread fills the map for all projects, and
// PlanChanged corrects single jobs after a notice or a firing that finds its plan changed. Firings
// must run without mu_ held, since PlanChanged locks it and the mutex is not recursive.
int LocalYear(Instant t) { return util::timex::Time(t, Zone::Local()).Fields().year; }

// The two extreme instants come out as null rather than as dates.
json::value TimeText(Instant t) {
  if (t == Instant::min() || t == Instant::max()) return nullptr;
  return json::string(util::timex::Format(util::timex::Time(t, Zone::Local()),
                                          util::timex::Layout(util::timex::kRFC3339Layout)));
}

}  // namespace

std::shared_ptr<const cron::Schedule> CycleLogic::ScheduleOf(const CycleConfigSchema& doc) const {
  // The stored edit time anchors the intervals, so an every-3-days plan keeps its days when its
  // schedule is rebuilt after a restart. The clock serves only a plan without one.
  const Instant anchor = doc.last_edit.value_or(deps_.clock->Now());
  const plan::ExecTimeConfig& t = doc.time_config;
  const std::string& type = doc.cycle_type;
  // Tested outside the try below, which would otherwise turn this error into kScheduleFailed.
  if (type != "day" && type != "week" && type != "month" && type != "year") {
    throw errors::New400Response(codes::kUnknownCycle, "不支持的周期类型: %s", type);
  }
  try {
    // The expression comes due every year; FireStored skips the years between for a cycle above 1.
    if (type == "year") return cron::Parse(plan::YearlyCronExp(t, type));
    const cron::TimeOfDay at = cron::ParseTimeOfDay(t.hms);
    if (type == "day") return cron::EveryDays(doc.cycle, at, anchor);
    if (type == "week") return cron::EveryWeeks(doc.cycle, t.time_week, at, anchor);
    return cron::EveryMonths(doc.cycle, int(t.day), at, anchor);
  } catch (const std::exception& e) {
    throw errors::New400Response(codes::kScheduleFailed, "设置定时任务失败: %s", std::string(e.what()));
  }
}

void CycleLogic::ReplaceJobLocked(const std::string& project, const CycleConfigSchema& doc,
                                  std::shared_ptr<const cron::Schedule> schedule) const {
  // The job learns its own entry once added, to read the time it was due.
  auto entry = std::make_shared<std::atomic<cron::Scheduler::EntryID>>(0);
  // Added before the old job is removed: if this throws, the plan keeps the job it had.
  const cron::Scheduler::EntryID id =
      scheduler_->AddSchedule(std::move(schedule), [this, project, plan_id = doc.id, entry] {
        const auto status = scheduler_->StatusOf(entry->load());
        // The entry's last run serves as the due time, from which the instances build a common
        // key. Without a status the current time is used.
        Fire(project, plan_id, status ? status->last_run : deps_.clock->Now());
        ++firings_done_;
      });
  entry->store(id);
  // Must come before the map is written, as it finds the old scheduler entry there.
  RemoveJobLocked(project, doc.id);
  jobs_[project][doc.id] = CronJob{id, doc};
  logger::Infof("已更新项目 [%s] 定时任务, 配置: %s", project, json::Marshal(doc.ToJson()));
}

void CycleLogic::RemoveJobLocked(const std::string& project, const std::string& id) const {
  const auto p = jobs_.find(project);
  if (p == jobs_.end()) return;
  const auto job = p->second.find(id);
  if (job == p->second.end()) return;
  logger::Infof("删除项目 [%s] 原始定时任务，plan=%s", project, id);
  scheduler_->Remove(job->second.entry);
  p->second.erase(job);
  // A project without jobs leaves no empty map behind.
  if (p->second.empty()) jobs_.erase(p);
}

std::function<void()> CycleLogic::Start() {
  scheduler_->Start();
  // Call Start once: assigning over a thread that is still joinable ends the process.
  resume_ = std::thread([this] { ResumeAll(); });
  return [this] {
    {
      std::lock_guard lock(resume_mu_);
      stopping_ = true;
      resume_stop_.notify_all();
    }
    // The joinable test lets the destructor repeat these steps after this function has run.
    if (resume_.joinable()) resume_.join();
    {
      // Held only while the jobs are removed, because a firing still in progress may need the lock
      // in PlanChanged.
      std::unique_lock lock(mu_);
      for (const auto& [project, plans] : jobs_) {
        for (const auto& [id, job] : plans) scheduler_->Remove(job.entry);
      }
      jobs_.clear();
    }
    scheduler_->Stop();
    movers_.Stop();
  };
}

void CycleLogic::ResumeAll() const {
  logger::Infof("启动时恢复所有项目的日志管理任务");
  for (;;) {
    try {
      ResumeOnce();
      // Reached once the project list was read. ResumeTask handles its own read failures, so they
      // bring no retry.
      resumed_ = true;
      return;
    } catch (const std::exception& e) {
      logger::Errorf("启动时读取项目列表失败, 稍后重试: %s", e.what());
    }
    std::unique_lock lock(resume_mu_);
    // Sleeps for the retry time, but returns at once when stopping; the predicate also covers a
    // stop set before the wait began.
    if (resume_stop_.wait_for(lock, deps_.resume_retry, [this] { return stopping_; })) return;
  }
}

void CycleLogic::ResumeOnce() const {
  std::vector<std::string> projects;
  for (const auto& p : deps_.projects->List(ctx::Background())) {
    if (std::string id = json::TextAt(p, "id"); !id.empty()) projects.push_back(std::move(id));
  }
  // With no project listed, the plans of "default" are still resumed.
  if (projects.empty()) projects.emplace_back("default");
  for (const auto& project : projects) ResumeTask(project);
}

void CycleLogic::ResumeTask(const std::string& project) const {
  // The plans as read and their jobs under one hold of the job map, so that a plan
  // deleted meanwhile gets no job back.
  std::unique_lock lock(mu_);
  std::vector<entity::Row> rows;
  try {
    rows = deps_.store->QueryCron(ctx::Background(), project, {}).second;
  } catch (const std::exception& e) {
    logger::Infof("启动时获取项目 [%s] 定时日志管理任务配置失败: %s", project, e.what());
    return;
  }
  std::set<std::string> stored;
  for (const auto& row : rows) {
    CycleConfigSchema doc = CycleConfigSchema::FromEntity(row);
    // Noted before validation, so a plan that is stored but invalid keeps the job it may have and
    // is not dropped as deleted below.
    stored.insert(doc.id);
    try {
      try {
        doc.Validate();
      } catch (const std::exception& e) {
        throw errors::New400Response(codes::kBadPlan, "定时清除任务配置不合规:%s", std::string(e.what()));
      }
      ReplaceJobLocked(project, doc, ScheduleOf(doc));
      logger::Debugf("启动时恢复项目 [%s] 定时日志管理任务成功", project);
    } catch (const std::exception& e) {
      logger::Infof("启动时恢复项目 [%s] 定时日志管理任务失败: %s", project, e.what());
    }
  }
  // Plans deleted on another instance while its notices did not reach this one.
  std::vector<std::string> gone;
  // The ids are gathered first because RemoveJobLocked erases from the very map this loop walks.
  if (const auto held = jobs_.find(project); held != jobs_.end()) {
    for (const auto& [id, job] : held->second) {
      if (stored.count(id) == 0) gone.push_back(id);
    }
  }
  for (const auto& id : gone) RemoveJobLocked(project, id);
}

void CycleLogic::PlanChanged(const std::string& project, const std::string& id) const {
  std::unique_lock lock(mu_);
  CycleConfigSchema doc;
  try {
    doc = CycleConfigSchema::FromEntity(deps_.store->GetCron(ctx::Background(), project, id));
  } catch (const std::exception& e) {
    // The plan cannot be read now: its firings read it again and find what stands then.
    logger::Warnf("读取项目 [%s] 定时任务 [%s] 失败: %s", project, id, e.what());
    return;
  }
  // An empty id means the row is gone, and the job goes with it.
  if (doc.id.empty()) {
    RemoveJobLocked(project, id);
    return;
  }
  const auto p = jobs_.find(project);
  if (p != jobs_.end()) {
    const auto held = p->second.find(id);
    // This instance's own write, or a notice heard twice: the job already follows it.
    if (held != p->second.end() && held->second.config.last_edit == doc.last_edit) return;
  }
  try {
    // A plan that fails here leaves any earlier job in place; when that job fires, FireStored
    // reads the plan again.
    doc.Validate();
    ReplaceJobLocked(project, doc, ScheduleOf(doc));
  } catch (const std::exception& e) {
    logger::Infof("更新项目 [%s] 定时任务 [%s] 失败: %s", project, id, e.what());
  }
}

bool CycleLogic::Pause(std::chrono::milliseconds d) const {
  std::unique_lock lock(resume_mu_);
  // wait_for answers the predicate: false after a full pause, which becomes true here, and true as
  // soon as stopping is set.
  return !resume_stop_.wait_for(lock, d, [this] { return stopping_; });
}

int64_t CycleLogic::Fire(const std::string& project, const std::string& plan_id, Instant due) const {
  // Cut to whole seconds so that instances waking milliseconds apart build the same key:
  // 1700000000.2 and 1700000000.4 both end in ":1700000000".
  const auto due_seconds = std::chrono::floor<std::chrono::seconds>(due).time_since_epoch().count();
  redisdb::FiringOnce firing(deps_.store->redis(),
                             "logRetention:fire:" + project + ":" + plan_id + ":" + std::to_string(due_seconds),
                             redisdb::InstanceOwner(), deps_.firing);
  int64_t n = 0;
  try {
    firing.Run([this](std::chrono::milliseconds d) { return Pause(d); },
               [&](const redisdb::FiringOnce::Lost&) { n = FireStored(project, plan_id, due); });
  } catch (const std::exception& e) {
    logger::Warnf("执行清除: 检查配置出错: project=%s, name=%s, msg=%s", project, plan_id, std::string(e.what()));
  }
  return n;
}

int64_t CycleLogic::FireStored(const std::string& project, const std::string& plan_id, Instant due) const {
  const CycleConfigSchema doc = CycleConfigSchema::FromEntity(deps_.store->GetCron(ctx::Background(), project, plan_id));
  if (doc.id.empty()) {
    logger::Warnf("执行清除: 检查配置出错: project=%s, name=%s, msg=%s", project, plan_id, "");
    PlanChanged(project, plan_id);
    return 0;
  }
  CycleConfigSchema valid = doc;
  valid.Validate();
  const Instant due_second = std::chrono::floor<std::chrono::seconds>(due);
  // Asks whether the stored plan is due at this very second. For a firing at 02:00:00, Next from
  // 01:59:59 must answer 02:00:00; a plan since moved to 03:00 answers 03:00:00, and nothing runs.
  if (ScheduleOf(valid)->Next(due_second - std::chrono::seconds(1)) != due_second) {
    // Changed on another instance, whose notice has not come: the job follows the plan as
    // stored, whose own times run it.
    PlanChanged(project, plan_id);
    return 0;
  }
  const bool run = !doc.disabled.value_or(false);
  logger::Debugf("项目[%s]的计划[%s]是否执行: %t", project, doc.name, run);
  if (!run) return 0;
  if (valid.cycle_type == "year") {
    const int start = LocalYear(valid.last_edit.value_or(due));
    // Counted from the year of the last edit: edited in 2023 with a cycle of 2, the plan skips
    // 2024 (remainder 1) and runs in 2025.
    if ((LocalYear(due) - start) % valid.cycle != 0) return 0;
  }
  // Waits for the archive's move, so the firing stays held until the entries are moved and no
  // other instance takes it over midway.
  return ClearAllLogs(project, valid, true);
}

json::object CycleLogic::StatusOf(const std::string& project, const CronJob& job) const {
  // An entry the scheduler no longer knows is reported with a default status.
  const auto status = scheduler_->StatusOf(job.entry).value_or(cron::Scheduler::Status{});
  return json::object{{"project_id", project},
                      {"config", job.config.ToJson()},
                      {"last_run", TimeText(status.last_run)},
                      {"next_run", TimeText(status.next_run)},
                      {"run_count", status.run_count}};
}

std::vector<json::object> CycleLogic::OneJobStatus(const std::string& project) const {
  // A shared hold is enough for reading, so status calls do not block one another, only changes to
  // the jobs.
  std::shared_lock lock(mu_);
  std::vector<json::object> out;
  if (const auto p = jobs_.find(project); p != jobs_.end()) {
    for (const auto& [id, job] : p->second) out.push_back(StatusOf(project, job));
  }
  return out;
}

std::vector<json::object> CycleLogic::AllJobStatus() const {
  std::shared_lock lock(mu_);
  std::vector<json::object> out;
  for (const auto& [project, plans] : jobs_) {
    for (const auto& [id, job] : plans) out.push_back(StatusOf(project, job));
  }
  return out;
}

}  // namespace log_retention::logic

#include "core/backup/cycle_logic.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

#include "core/frame/module/projects.h"
#include "lib/cron/schedule.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/errors.h"
#include "lib/errors/response_error.h"
#include "lib/format/sprintf.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"
#include "lib/cache/change_notices.h"
#include "lib/redis/firing_once.h"

namespace backup::cycle {

namespace {

// What a job added at start-up runs as: the root user from the service itself.
constexpr const char* kLocalAddress = "127.0.0.1";
// A firing's done mark is kept for the plan's interval, at most a year.
constexpr int64_t kLongestMarkHours = 24 * 366;

bool Disabled(const json::object& plan) {
  const json::value* v = plan.if_contains("disable");
  return v && v->is_bool() && v->get_bool();
}

int64_t KeepOf(const json::object& plan) {
  const json::value* v = plan.if_contains("keep");
  return v && v->is_int64() ? v->get_int64() : 0;
}

// A run's keep holds as whole backups; one below zero is no count at all.
void CheckKeep(const json::object& plan) {
  if (const int64_t keep = KeepOf(plan); keep < 0) throw errors::New(format::Sprintf("保留备份份数[%d]不能小于0", keep));
}

// A row the plan cannot become is refused before anything is written.
void CheckRow(const json::object& plan) {
  try {
    (void)entity::BackupCycleSchema().ToEntity(plan);
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("转化失败:%s", e.what()));
  }
}

// The scheduler's own refusal, before the row: an expression it cannot hold.
void CheckExpression(const std::string& expression) {
  try {
    (void)cron::Parse(expression);
  } catch (const cron::ParseError&) {
    throw errors::New(RefusedExpression(expression));
  }
}

// The document form leaves out empty keys, a `disable` of false among them.
json::object DocumentForm(json::object plan) {
  if (const json::value* v = plan.if_contains("disable"); v && v->is_bool() && !v->get_bool()) plan.erase("disable");
  return plan;
}

std::time_t SecondsOf(cron::Instant t) {
  return static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace

std::string BackupCycle::Checked(const ctx::Context& c, const std::string& project, const std::string& id,
                                 const json::object& plan, Path path) const {
  const std::string name = json::TextAt(plan, "name");
  if (name.find_first_not_of(" \t\r\n") == std::string::npos) {
    throw errors::NewResponseWithField(400, "name", errors::codes::kBlankName, json::object(), "");
  }
  if (deps_.plans->CountNameHolders(c, project, id, name) > 0) {
    throw errors::NewResponseWithField(400, "name", errors::codes::kNameTaken, json::object(), "名称[%s]已被占用", name);
  }
  std::string expression;
  if (!Disabled(plan)) {
    expression = JobExpression(plan, path);
    CheckExpression(expression);
  }
  CheckKeep(plan);
  CheckRow(plan);
  return expression;
}

void BackupCycle::Rejob(const std::string& project, const json::object& plan, const std::string& expression,
                        Path path, const logic::Caller& caller, const std::function<void()>& undo) const {
  const std::string id = json::TextAt(plan, "id");
  try {
    if (expression.empty()) {
      deps_.jobs->Remove(project, id);
    } else {
      Schedule(RunOf(project, plan, expression, path, caller, id));
    }
  } catch (...) {
    try {
      undo();
    } catch (const std::exception& e) {
      logger::Errorf("项目[%s]撤回周期备份[%s]的写入失败:%s", project, id, e.what());
    }
    throw;
  }
}

std::string BackupCycle::Create(const ctx::Context& c, const std::string& project, const logic::Caller& caller,
                                const json::object& plan) const {
  const std::string id = json::TextAt(plan, "id");
  const std::string expression = Checked(c, project, id, plan, Path::kCreate);
  logger::Debugf("创建前所有的定时任务:%+v", deps_.jobs->Text());
  // The row first: a plan that could not be stored has no job, and a job held under its
  // id before (a plan deleted meanwhile elsewhere) is replaced or removed.
  deps_.plans->Create(c, project, plan);
  Rejob(project, plan, expression, Path::kCreate, caller, [&] { deps_.plans->Delete(c, project, id); });
  logger::Debugf("创建后所有的定时任务:%+v", deps_.jobs->Text());
  Announce(project, id);
  return "";
}

void BackupCycle::Update(const ctx::Context& c, const std::string& project, const std::string& id,
                         const logic::Caller& caller, const json::object& plan) const {
  // The plan the path names is the one its name check spares, whatever id the body carries.
  const std::string expression = Checked(c, project, id, plan, Path::kUpdate);
  const std::optional<json::object> before = deps_.plans->Get(c, project, id);
  if (!before) return;  // no plan: nothing to change, nothing to schedule
  json::object stored = plan;
  stored["id"] = id;
  // The plan as it now stands: a key the body leaves out (or sends as an empty text) keeps
  // its stored value, and `disable` is the body's (false when it has none). The row is
  // written whole: a changed-columns write would leave a stored `disable` of true in place
  // when the body turns it false, and every instance would read the plan as disabled
  // while this one ran its job.
  json::object now = *before;
  for (const auto& member : stored) {
    if (!(member.value().is_string() && member.value().get_string().empty())) now[member.key()] = member.value();
  }
  now["disable"] = Disabled(plan);
  deps_.plans->Replace(c, project, id, now);
  logger::Debugf("更新前所有的定时任务:%+v", deps_.jobs->Text());
  Rejob(project, now, expression, Path::kUpdate, caller, [&] { deps_.plans->Replace(c, project, id, *before); });
  logger::Debugf("更新后所有的定时任务:%+v", deps_.jobs->Text());
  Announce(project, id);
}

void BackupCycle::Delete(const ctx::Context& c, const std::string& project, const std::string& id) const {
  deps_.plans->Delete(c, project, id);
  logger::Debugf("删除前所有的定时任务:%+v", deps_.jobs->Text());
  deps_.jobs->Remove(project, id);
  logger::Debugf("删除后所有的定时任务:%+v", deps_.jobs->Text());
  Announce(project, id);
}

json::object BackupCycle::Get(const ctx::Context& c, const std::string& project, const std::string& id) const {
  return DocumentForm(deps_.plans->Get(c, project, id).value_or(json::object()));
}

logic::Page BackupCycle::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  store::Found found = deps_.plans->Query(c, project, std::move(option));
  for (json::object& plan : found.docs) plan = DocumentForm(std::move(plan));
  return logic::Page{found.count, std::move(found.docs)};
}

BackupCycle::Run BackupCycle::RunOf(const std::string& project, const json::object& plan,
                                    const std::string& expression, Path path, const logic::Caller& caller,
                                    std::string log_name) const {
  Run run;
  run.project = project;
  run.plan = json::TextAt(plan, "id");
  run.file_name = json::TextAt(plan, "fileName");
  run.log_name = std::move(log_name);
  run.expression = expression;
  run.hours = IntervalHours(plan, path);
  run.keep = KeepOf(plan);
  if (const json::value* item = plan.if_contains("item"); item && item->is_object()) run.item = item->get_object();
  run.caller = caller;
  return run;
}

cycle::Jobs::Job BackupCycle::JobOf(Run run) const {
  std::string plan = run.plan, expression = run.expression;
  return {std::move(plan), std::move(expression), [self = weak_from_this(), run = std::move(run)](cron::Instant due) {
            if (auto plans = self.lock()) plans->Fire(run, due);
          }};
}

void BackupCycle::Schedule(Run run) const {
  const std::string project = run.project;
  Jobs::Job job = JobOf(std::move(run));
  deps_.jobs->Replace(project, job.plan, job.expression, std::move(job.run));
}

void BackupCycle::Announce(const std::string& project, const std::string& id) const {
  cache::AnnounceChange(deps_.redis.get(), nullptr, project, kPlanNotice, id);
}

void BackupCycle::PlanChanged(const std::string& project, const std::string& id) const {
  if (closed_) return;
  std::optional<json::object> plan;
  try {
    plan = deps_.plans->Get(ctx::Background(), project, id);
  } catch (const std::exception& e) {
    // Its firings read the plan again and find what stands then.
    logger::Errorf("项目[%s]读取周期备份[%s]失败:%s", project, id, e.what());
    return;
  }
  if (!plan) {
    deps_.jobs->Remove(project, id);
    return;
  }
  try {
    std::optional<Run> run = StartUpRun(project, *plan);
    if (!run) {
      deps_.jobs->Remove(project, id);
      return;
    }
    Schedule(std::move(*run));
  } catch (const std::exception& e) {
    logger::Errorf("项目[%s]的周期备份[%s]添加定时任务失败:%s", project, json::TextAt(*plan, "name"), e.what());
  }
}

bool BackupCycle::PauseFor(std::chrono::milliseconds d) const {
  std::unique_lock lock(mu_);
  return !closing_.wait_for(lock, d, [this] { return closed_.load(); });
}

void BackupCycle::Fire(Run run, cron::Instant due) const {
  if (closed_) return;
  const std::time_t at = SecondsOf(due == cron::Instant::min() ? deps_.clock->Now() : due);
  // Every instance fires a plan once per interval, so each window of the interval's length
  // holds one firing of every instance: the first of them takes it.
  const int64_t window = run.hours > INT64_MAX / 3600 ? 0 : static_cast<int64_t>(at) / (run.hours * 3600);
  redisdb::FiringTimes times = deps_.firing;
  times.done_kept = std::chrono::hours(std::clamp<int64_t>(run.hours, 1, kLongestMarkHours));
  redisdb::FiringOnce firing(deps_.redis,
                             format::Sprintf("backupCycle:%s:%s:%dh:%d", run.project, run.plan, run.hours, window),
                             redisdb::InstanceOwner(), times);
  try {
    firing.Run([this](std::chrono::milliseconds d) { return PauseFor(d); },
               [&](const redisdb::FiringOnce::Lost&) { FireStored(run, at); });
  } catch (const std::exception& e) {
    logger::Errorf("执行周期备份任务[%s %s]失败:%s", run.log_name, run.expression, e.what());
  }
}

void BackupCycle::FireStored(Run run, std::time_t at) const {
  // The plan as it stands now: deleted, disabled or given another interval on another
  // instance whose notice has not come, the job follows it and this firing backs up nothing.
  const std::optional<json::object> plan = deps_.plans->Get(ctx::Background(), run.project, run.plan);
  if (!plan || Disabled(*plan) || JobExpression(*plan, Path::kStartUp) != run.expression) {
    PlanChanged(run.project, run.plan);
    return;
  }
  run.file_name = json::TextAt(*plan, "fileName");
  run.keep = KeepOf(*plan);
  run.item = json::object();
  if (const json::value* item = plan->if_contains("item"); item && item->is_object()) run.item = item->get_object();
  // Each run its own parameters: a later run never renames the backup of this one.
  const json::object para{{"name", RunName(run.file_name, at)}, {"item", run.item}};
  std::string backup;
  try {
    backup = deps_.backups->Export(ctx::Context(), run.project, run.caller, para);
  } catch (const std::exception& e) {
    logger::Errorf("执行周期备份任务[%s %s]失败:%s", run.log_name, run.expression, e.what());
    return;
  }
  logger::Debugf("执行周期备份任务[%s %s]完成！", run.log_name, run.expression);
  // The firing lasts until its backup has ended, so that a holder that dies meanwhile
  // leaves it to another instance.
  deps_.slot->WaitEnded(run.project, backup);
  if (run.keep > 0 && !closed_) Prune(run, backup);
}

void BackupCycle::Prune(const Run& run, const std::string& backup) const {
  const ctx::Context c;
  try {
    if (json::TextAt(deps_.backups->Get(c, run.project, backup), "status") != "succeed") return;
    db::QueryOption option;
    option.project = json::object{{"name", 1}, {"type", 1}};
    option.filter = json::object{{"type", "export"}};
    const logic::Page page = deps_.backups->Query(c, run.project, std::move(option));
    for (const std::string& id : BeyondKeep(page.docs, run.file_name, run.keep)) {
      try {
        deps_.backups->Delete(c, run.project, run.caller, id);
      } catch (const std::exception& e) {
        logger::Errorf("周期备份任务[%s]删除超出保留份数的备份[%s]失败:%s", run.log_name, id, e.what());
      }
    }
  } catch (const std::exception& e) {
    logger::Errorf("周期备份任务[%s]读取备份记录失败:%s", run.log_name, e.what());
  }
}

void BackupCycle::InitBackupCycleJob() {
  while (!closed_) {
    try {
      InitOnce();
      logger::Debugf("初始化周期备份定时任务完成:%+v", deps_.jobs->Text());
      return;
    } catch (const std::exception& e) {
      logger::Errorf("初始化周期备份定时任务失败:%s", e.what());
    }
    std::unique_lock lock(mu_);
    closing_.wait_for(lock, deps_.retry, [this] { return closed_.load(); });
  }
}

void BackupCycle::InitOnce() {
  std::vector<json::object> projects;
  try {
    projects = deps_.projects->List(ctx::Background());
  } catch (const std::exception& e) {
    const std::string text = format::Sprintf("查询项目错误,%s", e.what());
    logger::Errorf("%s", text);
    throw errors::New(text);
  }
  json::array listed(projects.begin(), projects.end());
  logger::Debugf("查询到的项目: %+v", json::Marshal(listed));
  // Every task's stagger counts from here, when it was started.
  const cron::Instant began = deps_.clock->Now();
  std::lock_guard lock(mu_);
  for (const json::object& p : projects) {
    const std::string project = json::TextAt(p, "id");
    if (project.empty() || closed_) continue;
    tasks_.emplace_back([this, project, began] {
      try {
        deps_.backups->EndAbandoned(ctx::Background(), project);
      } catch (const std::exception& e) {
        logger::Errorf("项目[%s]结束遗留的备份任务失败:%s", project, e.what());
      }
      try {
        AddProject(project, began);
      } catch (const std::exception& e) {
        logger::Errorf("项目[%s]启动失败:%s", project, e.what());
      }
    });
  }
}

store::Found BackupCycle::StoredPlans(const ctx::Context& c, const std::string& project) const {
  db::QueryOption option;
  option.project = json::object{{"name", 1}, {"fileName", 1}, {"item", 1}, {"cycle", 1}, {"disable", 1}, {"keep", 1}};
  try {
    return deps_.plans->Query(c, project, std::move(option));
  } catch (const std::exception& e) {
    throw errors::New(format::Sprintf("获取周期备份数据错误:%s", e.what()));
  }
}

void BackupCycle::AddProject(const std::string& project, cron::Instant began) const {
  const store::Found found = StoredPlans(ctx::Background(), project);
  json::array read(found.docs.begin(), found.docs.end());
  logger::Debugf("项目[%s]查询到的周期备份任务:%+v", project, json::Marshal(read));
  // The k-th plan (disabled ones counted) comes k staggers after the task began.
  cron::Instant at = began;
  for (const json::object& plan : found.docs) {
    at += deps_.stagger;
    if (!PauseUntil(at)) return;
    try {
      AddBackupCycle(project, plan);
    } catch (const std::exception& e) {
      logger::Errorf("项目[%s]的周期备份[%s]添加定时任务失败:%s", project, json::TextAt(plan, "name"), e.what());
    }
  }
}

std::optional<BackupCycle::Run> BackupCycle::StartUpRun(const std::string& project, const json::object& plan) const {
  if (Disabled(plan)) return std::nullopt;
  // Only a write from outside leaves an enabled plan without its interval.
  const json::value* cycle = plan.if_contains("cycle");
  if (!cycle || !cycle->is_object()) throw errors::New("启用的周期备份没有周期字段，不添加定时任务");
  const std::string expression = JobExpression(plan, Path::kStartUp);
  return RunOf(project, plan, expression, Path::kStartUp, logic::Caller{deps_.root_user, kLocalAddress},
               json::TextAt(plan, "name"));
}

void BackupCycle::AddBackupCycle(const std::string& project, const json::object& plan) const {
  std::optional<Run> run = StartUpRun(project, plan);
  if (!run) return;
  logger::Debugf("初始化前所有的定时任务:%+v", deps_.jobs->Text());
  Schedule(std::move(*run));
  logger::Debugf("初始化后所有的定时任务:%+v", deps_.jobs->Text());
}

void BackupCycle::Reschedule(const ctx::Context& c, const std::string& project) const {
  const store::Found found = StoredPlans(c, project);
  std::vector<Jobs::Job> jobs;
  for (const json::object& plan : found.docs) {
    try {
      std::optional<Run> run = StartUpRun(project, plan);
      if (!run) continue;
      // An expression the scheduler refuses would make the whole replacement fail.
      cron::Parse(run->expression);
      jobs.push_back(JobOf(std::move(*run)));
    } catch (const std::exception& e) {
      logger::Errorf("项目[%s]的周期备份[%s]添加定时任务失败:%s", project, json::TextAt(plan, "name"), e.what());
    }
  }
  logger::Debugf("还原前所有的定时任务:%+v", deps_.jobs->Text());
  deps_.jobs->ReplaceProject(project, std::move(jobs));
  logger::Debugf("还原后所有的定时任务:%+v", deps_.jobs->Text());
}

bool BackupCycle::PauseUntil(cron::Instant until) const {
  std::unique_lock lock(mu_);
  while (!closed_ && deps_.clock->Now() < until) deps_.clock->WaitUntil(closing_, lock, until);
  return !closed_;
}

void BackupCycle::Close() {
  std::vector<std::thread> tasks;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    closing_.notify_all();
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) {
    if (task.joinable()) task.join();
  }
}

}  // namespace backup::cycle

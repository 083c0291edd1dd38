// The plan operations: create, list, read, update and the deletes, with the checks that
// keep the plans of a project apart and their jobs in step with their rows.
#include "core/log_retention/errors.h"
#include "core/log_retention/logic_impl.h"
#include "core/log_retention/store.h"
#include "core/oplog/logic.h"
#include "lib/crypto/random_id.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"

namespace log_retention::logic {

namespace {

using plan::CycleConfigSchema;

// Keeps each plan's stored row and its scheduled job changing together. Create and update hold mu_
// while they check the name, compare the plan with the project's others, build the schedule, write
// the row and swap the job; when the job swap fails, the row is taken back. The deletes remove the
// row first and the job after it, under the same lock. Other instances are told only once the lock
// is released.
bool IsService(const Caller& caller) { return caller.request_type == "service"; }

const char* ChangeText(const std::string& task_type, const char* clean, const char* archive) {
  return task_type == plan::kArchive ? archive : clean;
}

plan::OperationLog OneText(const char* text) { return {text, text, text}; }

// The members a change gives, over the plan; the id and task type stay.
void Merge(CycleConfigSchema& plan, const json::object& change) {
  // The whole change is converted once, and contains() then tells a given member from a default
  // one: {"cycle": 3} alters the cycle alone and does not reset "disabled".
  const CycleConfigSchema given = CycleConfigSchema::FromJson(change);
  if (change.contains("name")) plan.name = given.name;
  if (change.contains("disabled")) plan.disabled = given.disabled;
  if (change.contains("type")) plan.type = given.type;
  if (change.contains("cycle")) plan.cycle = given.cycle;
  if (change.contains("cycle_type")) plan.cycle_type = given.cycle_type;
  if (change.contains("duration")) plan.duration = given.duration;
  if (change.contains("clean_archive")) plan.clean_archive = given.clean_archive;
  // Merged member by member, so {"time_config": {"hms": "02:00:00"}} keeps the stored month,
  // weekday and day. A time_config that is no object is ignored.
  if (const json::value* t = change.if_contains("time_config"); t && t->is_object()) {
    const json::object& time = t->get_object();
    if (time.contains("hms")) plan.time_config.hms = given.time_config.hms;
    if (time.contains("month")) plan.time_config.month = given.time_config.month;
    if (time.contains("weekday")) plan.time_config.weekday = given.time_config.weekday;
    if (time.contains("day")) plan.time_config.day = given.time_config.day;
  }
  // The merged values have not been validated yet; TypeDuplicationCheck does so next.
  plan.valid = false;
}

}  // namespace

// deps_ is declared before scheduler_ and movers_, so it is filled by the time they read the clock
// and the limit from it.
CycleLogic::CycleLogic(Deps deps)
    : deps_(std::move(deps)), scheduler_(std::make_unique<cron::Scheduler>(deps_.clock)), movers_(deps_.mover_limit) {}

CycleLogic::~CycleLogic() {
  {
    // The flag changes under the mutex the waiters hold while testing it, so neither ResumeAll nor
    // Pause can miss the wake-up.
    std::lock_guard lock(resume_mu_);
    stopping_ = true;
    resume_stop_.notify_all();
  }
  // The resuming thread adds jobs to the scheduler, so it ends before the scheduler is stopped.
  if (resume_.joinable()) resume_.join();
  scheduler_->Stop();
  movers_.Stop();
}

void CycleLogic::TypeDuplicationCheck(const ctx::Context& c, const std::string& project,
                                      CycleConfigSchema& doc) const {
  const auto stored = deps_.store->QueryCron(c, project, {}).second;
  // Validates the caller's own document, from which ScheduleOf then builds the schedule.
  errors::WithCode(codes::kBadPlan, [&] {
    doc.Validate();
  });
  const plan::LogTypes types = doc.Types();
  for (const auto& row : stored) {
    CycleConfigSchema other = CycleConfigSchema::FromEntity(row);
    if (other.id == doc.id) continue;  // an update's own plan
    // A stored plan that no longer validates is logged and passed over, so one bad row does not
    // block every create and update of the project.
    try {
      other.Validate();
    } catch (const std::exception& e) {
      logger::Errorf("项目 [%s] 周期任务配置 [%s] 无效: %s", project, other.name, e.what());
      continue;
    }
    // A clean and an archive plan may share a name; two plans of one task type may not.
    if (other.name == doc.name && other.task_type == doc.task_type) {
      throw errors::New400Response(codes::kPlanNotAdded, "项目 [%s] 已存在名称为 [%s] 的定时任务", project, doc.name);
    }
    // Only equal sets of types count as alike: {a, b} beside {a} passes. A plan without types is
    // not compared further.
    if (types.empty() || other.Types() != types) continue;
    if (other.task_type == doc.task_type) {
      throw errors::New400Response(codes::kSameLogTypes, "日志类型配置与 [%s] 完全重复", other.name);
    }
    // Only a clean facing an archive of the same types gets here, and it is refused when their
    // times are equal too.
    if (other.IsTimeEqual(doc)) {
      throw errors::New400Response(codes::kSameAsOtherPlan, "项目 [%s] 的清除任务与归档任务配置完全相同", project);
    }
  }
}

std::string CycleLogic::Create(const ctx::Context& c, const std::string& project, const Caller& caller,
                               CycleConfigSchema doc) const {
  if (doc.id.empty()) doc.id = crypto::NewObjectID();
  // One create or update of the instance at a time: the checks and the store stand together.
  std::unique_lock lock(mu_);
  try {
    deps_.store->CheckName(c, project, doc.name, doc.task_type);
  } catch (const std::exception& e) {
    throw errors::New400Response(codes::kPlanNotAdded, "项目 [%s] 添加定时任务失败: %s", project, std::string(e.what()));
  }
  TypeDuplicationCheck(c, project, doc);
  doc.user = plan::UserInfo{caller.user_id, caller.remote_addr};
  doc.last_edit = deps_.clock->Now();
  // Built before the row is written, so an unknown cycle or unusable time leaves nothing stored.
  std::shared_ptr<const cron::Schedule> schedule = ScheduleOf(doc);

  entity::Row row = doc.ToEntity();
  deps_.store->CreateCron(c, project, &row);
  try {
    ReplaceJobLocked(project, doc, std::move(schedule));
  } catch (...) {
    // Without its job the new plan must not stay, so the row goes before the error is passed on.
    deps_.store->DeleteCron(c, project, doc.id);
    throw;
  }
  // PlanChanged takes this same lock, and the notice goes out only after the row is written, so
  // that an instance hearing it reads the new plan.
  lock.unlock();
  deps_.store->AnnouncePlan(project, doc.id);
  if (!IsService(caller)) {
    const json::value data = doc.ToJson();
    InsertLog(c, project, caller.remote_addr, caller.user_id,
              OneText(ChangeText(doc.task_type, "添加日志清除配置", "添加日志归档配置")), &data);
  }
  return doc.id;
}

PlanList CycleLogic::Query(const ctx::Context& c, const std::string& project, db::QueryOption option) const {
  auto [count, rows] = deps_.store->QueryCron(c, project, std::move(option));
  PlanList out;
  // The count is the store's own answer, not the number of rows returned.
  out.count = count;
  for (const auto& row : rows) out.plans.push_back(CycleConfigSchema::FromEntity(row));
  return out;
}

// Looks the plan up by its id, whatever the method's name says.
CycleConfigSchema CycleLogic::QueryByName(const ctx::Context& c, const std::string& project,
                                          const std::string& id) const {
  return CycleConfigSchema::FromEntity(deps_.store->GetCron(c, project, id));
}

CycleConfigSchema CycleLogic::UpdateCron(const ctx::Context& c, const std::string& project, const Caller& caller,
                                         const std::string& id, const std::string& task_type,
                                         const json::object& change) const {
  const std::string name = json::TextAt(change, "name");
  // A change may leave the name out as long as the task type is given; the stored name then stays.
  if (name.empty() && task_type.empty()) throw errors::New400Response(codes::kBlankPlan, "配置名称或类型为空");
  if (util::loose::HasSpecialCharacter(name))
    throw errors::New400Response(codes::kSpecialCharInName, "名称存在特殊字符: %s", name);

  std::unique_lock lock(mu_);
  const entity::Row stored = deps_.store->GetCron(c, project, id);
  const CycleConfigSchema before = CycleConfigSchema::FromEntity(stored);
  // A plan of the other task type is answered as missing, so an archive plan cannot be changed by
  // a call meant for clean plans.
  if (before.id.empty() || before.task_type != task_type) {
    throw errors::Wrap400Err(std::make_exception_ptr(errors::New("定时任务 [" + id + "] 不存在")),
                             errors::codes::kWriteFailed);
  }
  CycleConfigSchema doc = before;
  Merge(doc, change);
  doc.user = plan::UserInfo{caller.user_id, caller.remote_addr};
  // The new time becomes the schedule's anchor and is what PlanChanged compares to see that a plan
  // has changed.
  doc.last_edit = deps_.clock->Now();
  try {
    // The plan's own id goes along so that keeping its name is no clash.
    deps_.store->CheckName(c, project, doc.name, doc.task_type, doc.id);
  } catch (const std::exception& e) {
    throw errors::New400Response(codes::kPlanNotAdded, "项目 [%s] 添加定时任务失败: %s", project, std::string(e.what()));
  }
  TypeDuplicationCheck(c, project, doc);
  std::shared_ptr<const cron::Schedule> schedule = ScheduleOf(doc);

  errors::WithCode(errors::codes::kWriteFailed, [&] {
    deps_.store->UpdateCron(c, project, doc.ToEntity());
  });
  try {
    ReplaceJobLocked(project, doc, std::move(schedule));
  } catch (const std::exception& e) {
    logger::Errorf("更新项目 [%s] 定时任务 [%s] 错误: %s", project, doc.name, e.what());
    // ReplaceJobLocked adds the new job before removing the old one, so after a failed add the old
    // job still runs; the row as first read is put back to match it.
    deps_.store->PutBack(c, project, stored);
    throw;
  }
  lock.unlock();
  deps_.store->AnnouncePlan(project, doc.id);
  if (!IsService(caller)) {
    const json::value data = doc.ToJson(), old = before.ToJson();
    InsertLog(c, project, caller.remote_addr, caller.user_id,
              OneText(ChangeText(task_type, "更改日志清除配置", "更改日志归档配置")), &data, &old);
  }
  return CycleConfigSchema::FromEntity(doc.ToEntity());  // as a read answers it
}

void CycleLogic::DeleteByID(const ctx::Context& c, const std::string& project, const Caller& caller,
                            const std::string& id, const std::string& task_type) const {
  {
    std::unique_lock lock(mu_);
    // If the row cannot be deleted, the exception leaves the job in place. The task type is not
    // checked against the plan; it only picks the text of the log entry.
    deps_.store->DeleteCron(c, project, id);
    RemoveJobLocked(project, id);
  }
  deps_.store->AnnouncePlan(project, id);
  if (!IsService(caller)) {
    InsertLog(c, project, caller.remote_addr, caller.user_id,
              OneText(ChangeText(task_type, "删除日志清除配置", "删除日志归档配置")));
  }
}

void CycleLogic::DeleteMany(const ctx::Context& c, const std::string& project, const Caller&,
                            db::QueryOption option) const {
  std::vector<std::string> deleted;
  {
    std::unique_lock lock(mu_);
    // The store answers the ids it deleted, and exactly those lose their jobs and are announced.
    // No operation log entry is written here.
    deleted = deps_.store->DeleteMany(c, project, std::move(option));
    for (const auto& id : deleted) RemoveJobLocked(project, id);
  }
  for (const auto& id : deleted) deps_.store->AnnouncePlan(project, id);
}

void CycleLogic::InsertLog(const ctx::Context& c, const std::string& project, const std::string& remote_addr,
                           const std::string& user_id, const plan::OperationLog& entry, const json::value* data,
                           const json::value* old_data) const {
  // Goes through JSON text and back; a null pointer or a value that is no object becomes {}.
  const auto object_of = [](const json::value* v) -> json::object {
    if (!v) return {};
    const json::value round = json::Parse(json::Marshal(*v));
    return round.is_object() ? round.get_object() : json::object();
  };
  json::object doc;
  doc["id"] = crypto::NewObjectID();
  doc["remoteAddr"] = remote_addr;
  doc["type"] = entry.type;
  doc["message"] = entry.message;
  doc["diff"] = entry.diff;
  doc["data"] = object_of(data);
  doc["oldData"] = object_of(old_data);
  if (!user_id.empty()) doc["user"] = json::object{{"id", user_id}};
  // The plan change or run has already happened, so a failure to record it is logged and not
  // passed to the caller.
  try {
    deps_.log->Create(c, project, "", deps_.root_user, doc);
  } catch (const std::exception& e) {
    logger::Errorf("写入日志管理操作日志失败: %s", e.what());
  }
}

}  // namespace log_retention::logic

/*
 * Sets the service's background work going at start-up and keeps its plans in step with changes
 * announced over Redis. StartTimedWork takes its steps in sequence on the calling thread, so a
 * step that waits or throws holds back those after it. Retention and backup plans also follow a
 * notice feed, whose callbacks share one loss flag; the archive, clean and realtime jobs go
 * through AddTimedJobs instead. What must be stopped is put on the cleanup chain, which runs in
 * reverse order of adding.
 */
#include "core/app/timed_work.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/auth/token_logic.h"
#include "core/frame/config/service_settings.h"
#include "core/frame/module/module.h"
#include "core/frame/module/projects.h"
#include "core/backup/cycle_logic.h"
#include "core/log_retention/logic_impl.h"
#include "core/log_retention/store.h"
#include "core/realtime/module.h"
#include "core/record/archive/logic_impl.h"
#include "lib/app/start_trace.h"
#include "lib/auth/mirror_feed.h"
#include "lib/cache/change_notices.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"
#include "lib/redis/address.h"

namespace app {

void AddTimedJobs(const std::vector<TimedJob>& jobs) {
  for (const TimedJob& job : jobs) {
    // The try sits inside the loop so that an exception ends only its own job. An empty `add`
    // throws std::bad_function_call and is logged the same way; anything not derived from
    // std::exception would leave the loop.
    try {
      job.add(job.expression);
    } catch (const std::exception& e) {
      logger::Errorf("定时任务[%s]登记失败，表达式：%s，错误：%s", job.name, job.expression, e.what());
    }
  }
}

std::shared_ptr<auth::MirrorFeed> FollowPlanNotices(const settings::Redis& redis,
                                                    std::shared_ptr<log_retention::logic::CycleLogic> retention,
                                                    std::shared_ptr<backup::cycle::BackupCycle> backups,
                                                    std::shared_ptr<const frame::Projects> projects) {
  // Must come before front() below, which is undefined on an empty list.
  if (redis.addrs.empty()) return nullptr;
  auto feed = std::make_shared<auth::MirrorFeed>(redisdb::ParseAddress(redis.addrs.front()),
                                                 redisdb::NodeOptions{.password = redis.password});
  // Shared by the callbacks, which outlive this call. It starts false, so the first subscription
  // rereads only retention; a loss sets it true, and the next subscription then reschedules the
  // backups too.
  auto lost = std::make_shared<std::atomic<bool>>(false);
  feed->Listen(
      std::string(cache::kChangeNoticesChannel),
      auth::MirrorFeed::Listener{
          .subscribed =
              [lost, retention, backups, projects] {
                // The retention plans are read again at once (cheap); the backup plans
                // only after a loss, so that the start-up's stagger holds.
                try {
                  if (retention) retention->ResumeOnce();
                } catch (const std::exception& e) {
                  logger::Errorf("重新读取日志管理任务失败：%s", e.what());
                }
                // The exchange stands first so that the flag is read and cleared in one step, even
                // when there are no backups to reschedule.
                if (!lost->exchange(false) || !backups || !projects) return;
                try {
                  for (const json::object& p : projects->List(ctx::Background())) {
                    const std::string project = json::TextAt(p, "id");
                    // Caught per project, so one that fails does not keep the later ones from
                    // being rescheduled; the outer catch is for the list itself.
                    try {
                      if (!project.empty()) backups->Reschedule(ctx::Background(), project);
                    } catch (const std::exception& e) {
                      logger::Errorf("项目[%s]重新读取周期备份失败：%s", project, e.what());
                    }
                  }
                } catch (const std::exception& e) {
                  logger::Errorf("重新读取周期备份失败：%s", e.what());
                }
              },
          .message =
              [retention, backups](std::string_view payload) {
                const std::optional<cache::Notice> notice = cache::ParseNotice(payload);
                // The id picks the plan to reread, so a payload that does not parse or carries no
                // id is dropped.
                if (!notice || notice->id.empty()) return;
                if (retention && notice->kind == log_retention::store::kPlanNotice) {
                  retention->PlanChanged(notice->project, notice->id);
                }
                if (backups && notice->kind == backup::cycle::kPlanNotice) backups->PlanChanged(notice->project, notice->id);
              },
          .lost = [lost] { lost->store(true); }});
  // Started only after Listen, so the callbacks are in place for the first subscription.
  feed->Start();
  return feed;
}

void StartTimedWork(frame::Graph& graph, CleanupChain& chain) {
  // The stored periodic plans: held here while the project list cannot be read (the
  // servers already answer); the plans then come onto the scheduler in the background.
  if (auto plans = graph.Find<backup::cycle::BackupCycle>()) plans->InitBackupCycleJob();
  StartTrace::Step("周期备份");

  // The service's own token; when it cannot be stored, start-up ends through the chain.
  graph.Use<auth::logic::Token>()->Start();
  StartTrace::Step("服务令牌");

  std::shared_ptr<log_retention::logic::CycleLogic> retention = graph.Use<log_retention::logic::CycleLogic>();
  // Stopped after the cycles: a notice heard meanwhile finds them stopped.
  std::shared_ptr<auth::MirrorFeed> notices;
  if (graph.redis) {
    notices = FollowPlanNotices(graph.Section<settings::App>("App").redis, retention,
                                graph.Find<backup::cycle::BackupCycle>(), graph.Find<frame::Projects>());
  }
  chain.Add("计划变更通知", [notices] {
    // Null when the graph has no Redis client or the settings list no address; the step is on the
    // chain either way.
    if (notices) notices->Stop();
  });
  // The capture calls Start() while the lambda is being built, so the cycles begin here and not at
  // cleanup; what it returns is kept as the stop.
  chain.Add("日志保留", [retention, stop = retention->Start()] { stop(); });
  StartTrace::Step("日志保留");

  std::shared_ptr<record::archive::logic::TableData> archive = graph.Use<record::archive::logic::TableData>();
  // The lambdas share ownership of `archive`, which keeps it alive for firings after this function
  // returns.
  AddTimedJobs({
      {"表记录归档", kDailyJobExpression,
       [archive](const std::string& expression) { archive->ArchiveTableData(expression); }},
      {"表记录清理", kDailyJobExpression,
       [archive](const std::string& expression) { archive->DeleteTableDataTask(expression); }},
  });
  StartTrace::Step("表记录归档与清理");

  // Point values pending from the realtime push reach their records every second.
  if (auto fresh = graph.Find<realtime::FreshCheck>()) {
    AddTimedJobs({{"实时数据刷新检测", realtime::kFreshCheckExpression,
                   [fresh](const std::string& expression) { fresh->CheckFreshTimeoutTask(expression); }}});
  }
  StartTrace::Step("实时数据刷新检测");
}

}  // namespace app

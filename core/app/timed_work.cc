#include "core/app/timed_work.h"

#include <exception>
#include <memory>

#include "core/frame/module/module.h"
#include "core/auth/token_logic.h"
#include "core/backup/cycle_logic.h"
#include "core/log_retention/logic_impl.h"
#include "core/realtime/module.h"
#include "core/record/archive/logic_impl.h"
#include "lib/app/start_trace.h"
#include "lib/log/logger.h"

namespace app {

void AddTimedJobs(const std::vector<TimedJob>& jobs) {
  for (const TimedJob& job : jobs) {
    try {
      job.add(job.expression);
    } catch (const std::exception& e) {
      logger::Errorf("定时任务[%s]登记失败，表达式：%s，错误：%s", job.name, job.expression, e.what());
    }
  }
}

void StartTimedWork(Graph& graph, CleanupChain& chain) {
  // The stored periodic plans: held here while the project list cannot be read (the
  // servers already answer); the plans then come onto the scheduler in the background.
  if (auto plans = graph.Find<backup::cycle::BackupCycle>()) plans->InitBackupCycleJob();
  StartTrace::Step("周期备份");

  // The service's own token; when it cannot be stored, start-up ends through the chain.
  graph.Use<auth::logic::Token>()->Start();
  StartTrace::Step("服务令牌");

  std::shared_ptr<log_retention::logic::CycleLogic> retention = graph.Use<log_retention::logic::CycleLogic>();
  chain.Add("日志保留", [retention, stop = retention->Start()] { stop(); });
  StartTrace::Step("日志保留");

  std::shared_ptr<record::archive::logic::TableData> archive = graph.Use<record::archive::logic::TableData>();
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

// The runs: a one-time clean or archive, the scheduled run of a plan, and the archive's
// mover, which moves the selected entries newest first, a page per transaction.
#include <future>
#include <memory>

#include "core/log_retention/errors.h"
#include "core/log_retention/logic_impl.h"
#include "core/log_retention/store.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"

namespace log_retention::logic {

namespace {

using util::timex::Instant;

// Turns a request or a stored plan into a log filter and runs it. The store carries out a clean
// inside the call. An archive is only counted there, and a background mover then moves it page by
// page, the count limiting its passes. A scheduled run can wait for the move before writing its
// operation log entry; a one-time run writes its entry without waiting.
json::value TypesFilter(const plan::LogTypes& types) {
  json::array list;
  for (const auto& t : types) list.emplace_back(t);
  return json::object{{"$in", std::move(list)}};
}

}  // namespace

std::string CycleLogic::ExecOneTime(const ctx::Context& c, const std::string& project, const Caller& caller,
                                    const plan::OnetimeConfig& request) const {
  const Instant now = deps_.clock->Now();
  // An archive request goes by its time range, whatever action type it names.
  const std::string action = request.task_type == plan::kArchive ? "between" : request.action_type;
  db::QueryOption option;
  if (action == "between") {
    util::timex::Time start = request.time.GetStartTime(), end = request.time.GetEndTime();
    if (start.IsZero() && end.IsZero()) {
      throw errors::New400Response(codes::kBadRun, "起始时间和终止时间不能同时为空");
    }
    // Only a start: from the start up to now, never everything before it.
    if (end.IsZero()) end = util::timex::Time(now, util::timex::Zone::Local());
    // Ends given in reverse are swapped. With only an end given, the range has no lower bound.
    if (start > end) std::swap(start, end);
    json::object range{{"$lte", plan::LocalText(end.instant())}};
    if (!start.IsZero()) range["$gte"] = plan::LocalText(start.instant());
    option.filter["time"] = std::move(range);
  } else if (action == "retained") {
    // A duration of 30 selects entries at least 720 hours old; zero or less sets no time limit, so
    // entries of any age match.
    if (request.duration > 0) {
      option.filter["time"] =
          json::object{{"$lte", plan::LocalText(now - std::chrono::hours(24 * request.duration))}};
    }
  } else {
    throw errors::New400Response(codes::kBadRun, "未知的操作类型: %s", action);
  }
  plan::LogTypes types = plan::GetTypes(request.type ? &*request.type : nullptr);
  plan::SortAndTrimEmpty(types);
  // No types left after trimming means no type filter: entries of every type are selected.
  if (!types.empty()) option.filter["type"] = TypesFilter(types);
  option.with_count = true;

  int64_t n = 0, archived = 0;
  if (request.task_type == plan::kClean) {
    std::tie(n, archived) = deps_.store->CleanOnce(c, project, request.clean_archive, option);
  } else {
    n = ArchiveOnce(project, option);
  }
  const plan::OperationLog entry = plan::GenerateLog(request, n, archived);
  if (caller.request_type != "service") InsertLog(c, project, caller.remote_addr, caller.user_id, entry);
  return entry.diff;
}

int64_t CycleLogic::ClearAllLogs(const std::string& project, const plan::CycleConfigSchema& doc, bool wait) const {
  const db::QueryOption option = doc.ToQuery(deps_.clock->Now());
  int64_t n = 0, archived = 0;
  if (doc.task_type == plan::kClean) {
    std::tie(n, archived) = deps_.store->CleanOnce(ctx::Background(), project, doc.clean_archive, option);
  } else {
    n = ArchiveOnce(project, option, wait);
  }
  // The entry is written in the name of the plan's last editor, or "admin" when none is stored.
  const std::string user = doc.user && !doc.user->user.empty() ? doc.user->user : "admin";
  InsertLog(ctx::Background(), project, "", user, plan::GenerateArcLog(doc, n, archived));
  return n;
}

int64_t CycleLogic::ArchiveOnce(const std::string& project, const db::QueryOption& option, bool wait) const {
  int64_t n = 0;
  try {
    n = deps_.store->CountLogs(ctx::Background(), project, option);
  } catch (const std::exception& e) {
    logger::Errorf("查询日志条数失败：%s", e.what());
    throw;
  }
  if (n == 0) return 0;
  // Set when the move ends, or broken when it never starts (shutdown).
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> moved = ended->get_future();
  movers_.Start(project, [store = deps_.store, project, option, n, ended](const Movers::Stopped& stopped) {
    // Its destructor fulfils the promise on every way out of the move, early returns and
    // exceptions included, so a waiting caller is released.
    struct Ended {
      std::shared_ptr<std::promise<void>> p;
      ~Ended() { p->set_value(); }
    } mark{ended};
    const ctx::Context c = ctx::Background();
    // With a page of 1000, say, 2500 entries give 3 passes; 2000 also give 3, the last ending on
    // an empty page. The bound also ends the loop when a page keeps failing or new entries keep
    // matching.
    const int64_t passes = n / store::kPageSize + 1;
    for (int64_t pass = 0; pass < passes && !stopped(); ++pass) {
      std::vector<std::string> page;
      try {
        page = store->ReadPage(c, project, option);
      } catch (const std::exception& e) {
        logger::Errorf("获取日志失败: %s", e.what());
        return;
      }
      if (page.empty()) return;
      try {
        store->ArchiveLogsTx(c, project, page);
        continue;
      } catch (const std::exception& e) {
        if (!store->RepairArchive(c, project, std::current_exception())) logger::Errorf("操作日志归档失败: %s", e.what());
      }
      // The page gets one second try, whether or not the repair succeeded; a further failure is
      // logged and the loop goes on to its next pass.
      try {
        store->ArchiveLogsTx(c, project, page);
      } catch (const std::exception& e) {
        logger::Errorf("操作日志归档失败: %s", e.what());
      }
    }
  });
  // Drops this side's hold on the promise. If the mover discards the task unrun, the promise is
  // then destroyed and the wait below returns; a copy kept here would block it forever.
  ended.reset();
  if (wait) moved.wait();
  return n;
}

}  // namespace log_retention::logic

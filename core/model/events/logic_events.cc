// The change logs of models: one operation-log entry per stored change through the
// operation-log writer, and the table-change flows started on the background executor.
// A log never fails the change it records: every failure ends the writer quietly.
#include "core/model/events/logic_events.h"

#include <utility>

#include "core/flow/logic.h"
#include "core/oplog/face/writer.h"
#include "lib/background/executor.h"
#include "lib/entity/kinds.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/time_value.h"

namespace model::logic {

namespace {

std::string LogHandleAction(std::string_view type) {
  if (type == "表增加") return "add";
  if (type == "表修改") return "edit";
  if (type == "表删除") return "delete";
  return {};
}

std::string LocalNowText() {
  const auto now = util::timex::Time::Now(util::timex::SystemNow, util::timex::Zone::Local());
  const auto f = now.Fields();
  return format::Sprintf("%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute, f.second);
}

// Starts the table-change flows on the background executor (inline without one): its own
// copies of what it needs and a context that no request cancels. Failures only reach the log.
void StartTableFlows(const Deps& deps, std::string project, std::string request_type, std::string user_id,
                     json::object event, bool deletion) {
  auto start = [flows = deps.flows, project, request_type = std::move(request_type), user_id = std::move(user_id),
                event = std::move(event), deletion] {
    ctx::Context c = logger::NewProjectContext(ctx::Background(), project)
                         .With(logger::kModuleKey, std::string(deletion ? "流程触发删除数据表" : "流程触发修改数据表"));
    try {
      flows->TriggerTableModifyFlow(c, project, request_type, user_id, event);
    } catch (const std::exception& e) {
      logger::WithContext(c).Errorf("表修改 %+v 触发流程失败,%v", event, e);
    } catch (...) {
      logger::WithContext(c).Errorf("表修改 %+v 触发流程失败,%v", event, "unknown");
    }
  };
  if (!deps.background) return start();
  deps.background->Submit("表修改流程 " + project, std::move(start));
}

// The shared steps of both writers; old_data is null for deletions.
void WriteModelLog(const Deps& deps, const ctx::Context& c, const std::string& project, const Caller& caller,
                   const TableLogEntry& entry, const json::value* old_data) {
  // Calls between services are not logged.
  if (caller.request_type == "service" || !deps.log) return;
  // The entry's own user, else the caller.
  const std::string& user_id = entry.user_id.empty() ? caller.user_id : entry.user_id;
  oplog::logic::Entry e;
  e.announce = old_data ? oplog::logic::Entry::Announce::kChange : oplog::logic::Entry::Announce::kDeletion;
  e.remote_addr = caller.remote_addr;
  e.user_id = user_id;
  e.message = entry.message;
  e.type = entry.type;
  e.relation = "table";
  e.related_id = entry.model_id;
  e.data = &entry.new_data;
  e.old_data = old_data;
  e.name_key = "title";
  e.handle_type = "table";
  e.handle_action = LogHandleAction(entry.type);
  json::object built;
  e.built = &built;
  // An entry that was not stored and announced starts no flow.
  if (!deps.log->Write(c, project, e) || !deps.flows) return;
  try {
    json::object event = entity::LogSchema().Encode(built);
    event["time"] = LocalNowText();
    event["table"] = entry.model_id;
    event["tableTitle"] = entry.title;
    StartTableFlows(deps, project, caller.request_type, user_id, std::move(event), old_data == nullptr);
  } catch (const std::exception& ex) {
    logger::Debugf("表日志记录失败: %s", ex.what());
  }
}

}  // namespace

void writeTableLog(const Deps& deps, const ctx::Context& c, const std::string& project, const Caller& caller,
                   const TableLogEntry& entry) {
  WriteModelLog(deps, c, project, caller, entry, &entry.old_data);
}

void writeTableDeleteLog(const Deps& deps, const ctx::Context& c, const std::string& project, const Caller& caller,
                         const TableLogEntry& entry) {
  WriteModelLog(deps, c, project, caller, entry, nullptr);
}

}  // namespace model::logic

// The change logs of models: one operation-log entry per stored change, its "logHandle"
// announcement as read back, and the table-change flows started on a task of their own.
// A log never fails the change it records: every failure ends the writer quietly.
#include "core/model/write/logic_events.h"

#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/flow/logic.h"
#include "core/oplog/logic.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/mq/mq.h"
#include "lib/util/change_diff.h"
#include "lib/util/time_value.h"

namespace model::logic {

namespace {

// Any value that encodes as a JSON object, as that object; null gives an empty one.
json::object AsLogMap(const json::value& v) {
  if (v.is_null()) return {};
  if (!v.is_object()) throw std::runtime_error("日志内容不是对象");
  return v.get_object();
}

std::string TitleText(const json::object& doc) {
  const json::value* v = doc.if_contains("title");
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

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

// Starts the table-change flows on a task that outlives the request: its own copies of
// what it needs and a context that no request cancels. Failures only reach the log.
void StartTableFlows(std::shared_ptr<const flow::logic::Triggers> flows, std::string project,
                     std::string request_type, std::string user_id, json::object event, bool deletion) {
  if (!flows) return;
  std::thread([flows = std::move(flows), project = std::move(project), request_type = std::move(request_type),
               user_id = std::move(user_id), event = std::move(event), deletion] {
    ctx::Context c = logger::NewProjectContext(ctx::Background(), project)
                         .With(logger::kModuleKey, std::string(deletion ? "流程触发删除数据表" : "流程触发修改数据表"));
    try {
      flows->TriggerTableModifyFlow(c, project, request_type, user_id, event);
    } catch (const std::exception& e) {
      logger::WithContext(c).Errorf("表修改 %+v 触发流程失败,%v", event, e);
    } catch (...) {
      logger::WithContext(c).Errorf("表修改 %+v 触发流程失败,%v", event, "unknown");
    }
  }).detach();
}

// The shared steps of both writers; old_data is null for deletions.
void WriteModelLog(const Deps& deps, const ctx::Context& c, const std::string& project, const Caller& caller,
                   const TableLogEntry& entry, const json::value* old_data) {
  // Calls between services are not logged.
  if (caller.request_type == "service" || !deps.log || !deps.db) return;
  try {
    if (oplog::logic::CheckIsMaxLog(c, project, *deps.db)) {
      logger::Debugf("项目 %s 到达最大日志条数限制，不记录日志", project);
      return;
    }
    const json::object data = AsLogMap(entry.new_data);
    const json::object old = old_data ? AsLogMap(*old_data) : json::object();
    // The entry's own user, else the caller.
    const std::string& user_id = entry.user_id.empty() ? caller.user_id : entry.user_id;
    std::string name = TitleText(data);
    if (name.empty() && old_data) name = TitleText(old);

    json::object built{{"id", crypto::NewObjectID()},
                       {"remoteAddr", caller.remote_addr},
                       {"type", entry.type},
                       {"message", entry.message},
                       {"data", data},
                       {"table", {{"id", entry.model_id}}},
                       {"user", {{"id", user_id}}},
                       {"dataTmpName", name},
                       {"objTmpName", name},
                       {"level", oplog::logic::GetLogLevelByType(c, project, entry.type, *deps.db)}};
    if (old_data) built["oldData"] = old;
    const auto& kind = entity::LogSchema();
    entity::Row row = kind.ToEntity(built);
    deps.log->Create(c, project, &row);
    const std::string log_id = row.Text("id");
    // An entry the save rule turned off is not read back: no message and no flow then.
    std::optional<json::object> stored = deps.log->Get(c, project, log_id);
    if (!stored) return;

    json::object body = kind.Encode(*stored);
    if (old_data) {
      try {
        body["oldData"] = util::change::GenerateTotalMatchOldData(old, data);
      } catch (const std::exception&) {
        body["oldData"] = old;
      }
    } else {
      body.erase("oldData");
    }
    body["logHandleType"] = "table";
    if (const std::string action = LogHandleAction(entry.type); !action.empty()) body["logHandleAction"] = action;
    const std::string payload = json::Marshal(body);
    if (deps.mq) {
      try {
        deps.mq->Publish(c, {"logHandle", project, log_id}, payload);
      } catch (const std::exception& e) {
        logger::Debugf("表日志消息发送失败: %s", e.what());
      }
    }

    json::object event = kind.Encode(built);
    event["time"] = LocalNowText();
    event["table"] = entry.model_id;
    event["tableTitle"] = entry.title;
    StartTableFlows(deps.flows, project, caller.request_type, user_id, std::move(event), old_data == nullptr);
  } catch (const std::exception& e) {
    logger::Debugf("表日志记录失败: %s", e.what());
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

#include "core/record/write/flows/flows.h"

#include <atomic>
#include <utility>

#include "core/flow/logic.h"
#include "core/record/write/commit/after_commit.h"
#include "lib/background/executor.h"
#include "lib/errors/response_error.h"
#include "lib/log/logger.h"
#include "platform/client/instance_pool.h"

namespace record::write::logic {

void Flows::StartFlows(const ctx::Context& c, const InputParam& in, const std::string& id, const json::object& model,
                       const json::object& data, const json::object& old, const std::string& first_event,
                       std::string operation) const {
  if (!deps_.flows) return;
  const auto event_type = [&](int i) { return i == 0 ? first_event : std::string("新增或更新记录时"); };
  for (int i = 0; i < 2; ++i) {
    // Each start owns its copy of the flow data.
    json::object event = json::Parse(json::Marshal(data)).as_object();
    for (const auto& [k, v] : old) {
      if (!event.contains(k)) event[k] = v;
    }
    event["id"] = id;
    event["extFlowType"] = event_type(i);
    event["_title"] = model.contains("title") ? model.at("title") : json::value("");
    event["_table"] = in.table_id;
    auto task = [flows = deps_.flows, project = in.project, table = in.table_id, type = in.request_type,
                 user = in.user_id, event = std::move(event), old, operation, id]() mutable {
      ctx::Context c = ctx::Background();
      try {
        flows->TriggerExtModifyFlow(c, project, table, type, event, old, operation, user);
        NoteFlowService(nullptr);
      } catch (const std::exception& e) {
        if (NoteFlowService(&e)) return;
        // The record itself stays out of the log: its table and id name it.
        logger::Errorf("%s 表 %s 记录 %s 流程触发失败,%s", std::string(event.at("extFlowType").get_string()), table, id,
                       e.what());
      }
    };
    Background(c, event_type(i), std::move(task));
  }
}

namespace {

// The error, or one of its causes, says that no instance of the flow service is registered.
bool NoInstance(const std::exception& e, int depth = 0) {
  if (platform::client::MentionsNoInstance(e.what(), "flow")) return true;
  const std::exception_ptr cause = depth < 16 ? errors::Unwrap(e) : nullptr;
  if (!cause) return false;
  try {
    std::rethrow_exception(cause);
  } catch (const std::exception& inner) {
    return NoInstance(inner, depth + 1);
  }
}

}  // namespace

bool NoteFlowService(const std::exception* failure) {
  // The flow service is optional: while no instance is registered, each record write
  // would otherwise log its absence twice.
  static std::atomic<bool> absent{false};
  if (failure != nullptr && NoInstance(*failure)) {
    if (!absent.exchange(true)) logger::Warnf("流程服务不可用, 记录流程不再启动, 直至其恢复: %s", failure->what());
    return true;
  }
  if (failure == nullptr && absent.exchange(false)) logger::Infof("流程服务已恢复, 记录流程照常启动");
  return false;
}

void Flows::Background(const ctx::Context& c, std::string what, std::function<void()> task) const {
  Send(c, [background = deps_.background, what = std::move(what), task = std::move(task)](const ctx::Context&) {
    if (!background) {
      // Only a logic built without the service's executor (tests of the writes alone): the
      // flows start where the messages are sent.
      task();
    } else if (!background->Submit("record flow", task)) {
      logger::Errorf("%s 流程触发失败,后台任务队列已满", what);
    }
  });
}

}  // namespace record::write::logic

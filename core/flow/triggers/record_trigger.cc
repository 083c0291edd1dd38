// The record flows: the project's "表事件" flows that watch the records of a model, started
// by the record writes for every added, changed and deleted record.
#include <exception>
#include <vector>

#include "core/flow/errors.h"
#include "core/flow/data/record_data.h"
#include "core/flow/start.h"
#include "core/flow/triggers/triggers.h"
#include "lib/cache/caches.h"
#include "lib/entity/kinds.h"
#include "lib/log/logger.h"

namespace flow::logic {

namespace {

struct RecordFlow {
  const json::object* flow;
  json::object settings;  // the eight keys of the record flows' settings
};

std::string WatchedTable(const json::object& settings) {
  const json::value* t = settings.if_contains("table");
  return t && t->is_object() ? TextOf(t->get_object(), "id") : std::string();
}

}  // namespace

void FlowTriggers::TriggerExtModifyFlow(const ctx::Context& c, const std::string& project, const std::string& table,
                                        const std::string& trigger_type, json::object& event,
                                        const json::object& old, std::string_view operation,
                                        const std::string& user_id) const {
  const json::value* word = event.if_contains("extFlowType");
  if (!word || !word->is_string()) return;
  const RecordEvent mapped = RecordEventOf(word->get_string());
  if (!mapped.display.empty()) event["extFlowType"] = mapped.display;

  const logger::Logger log = logger::WithContext(c);
  cache::FlowList flows;
  try {
    flows = deps_.caches->flows->GetByType(project, "表事件");
  } catch (const std::exception& e) {
    Fail("获取表流程失败:%s", e);
  }
  std::vector<RecordFlow> kept;
  for (const json::object& flow : *flows) {
    const json::value* stored = flow.if_contains("settings");
    json::object settings;
    // One flow of the wrong shape must not silence the record flows of every model.
    try {
      settings = entity::ExtFlowSettings().Normalize(stored ? *stored : json::value());
    } catch (const std::exception& e) {
      log.Errorf("表流程复制失败:%s 流程 %s", std::string(e.what()), TextOf(flow, "id"));
      continue;
    }
    if (TextOf(settings, "eventType") == mapped.event && WatchedTable(settings) == table) {
      kept.push_back({&flow, std::move(settings)});
    }
  }
  const std::string variables = json::Marshal(json::object{{"#project", project}});
  const std::string as_given = json::Marshal(event);
  if (log.Enabled(logger::Level::kDebug)) log.Debugf("表 %s 开始遍历流程列表: %d", table, int64_t(kept.size()));

  for (RecordFlow& f : kept) {
    const json::object& flow = *f.flow;
    const std::string id = TextOf(flow, "id");
    try {
      CheckFlow(c, *deps_.data, project, flow, deps_.clock);
    } catch (const std::exception& e) {
      log.Errorf("%s", e.what());
      continue;
    }
    if (log.Enabled(logger::Level::kDebug)) log.Debugf("流程 %s 名称 %s 开始分析", id, TextOf(flow, "name"));
    // Each flow sees the event as given; what earlier flows added stays.
    json::value restored = json::Parse(as_given);
    for (auto& [k, v] : restored.as_object()) event[k] = std::move(v);
    try {
      GetExtModifyData(c, deps_, project, user_id, operation, id, f.settings, variables, event, old);
    } catch (const std::exception& e) {
      if (IsSkipReason(e)) {
        log.Debugf("流程 %s %v", id, e);
      } else {
        log.Errorf("流程 %s %v", id, e);
      }
      continue;
    }
    StartLogged(c, "流程 " + id, project, user_id, StartRecord(flow, entity::ExtFlowSettings().Encode(f.settings)),
                trigger_type, "worksheetRecord", event);
  }
}

}  // namespace flow::logic

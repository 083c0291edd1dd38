// The start path every trigger shares: whether a flow may run now, the three start
// parameters of the flow engine, and the start itself.
//
// Flows are the flow service's documents (their JSON form: "id", "settings", "status",
// "hasNoPublish", "invalid", "disable", "isDelete", "notSaveLog", "publishFlow",
// "startTime", "endTime"); an optional flag counts only when present and true.
#pragma once

#include <string>

#include "core/flow/data/timestamp.h"
#include "lib/acquisition/client.h"
#include "lib/context/context.h"
#include "lib/json/json.h"

namespace platform::ops {
class Operations;
}

namespace flow::logic {

// Throws the first refusal: no id, no settings, an unpublished change, invalid, disabled,
// nothing published, recycled, before the start of its window, at or after its end. A
// flow whose end has passed is marked {"invalid": true} through `Update` "flow" first.
void CheckFlow(const ctx::Context& c, acquisition::DataAquisitionClient& data, const std::string& project,
               const json::object& flow, const util::timex::Clock& clock);

// What the flow engine's Run takes.
struct StartParams {
  std::string config;       // the JSON text of "publishFlow"
  std::string element;      // {"id", "type", "_config"} as JSON text
  json::object variables;   // "#project", "#startTimestamp", "__notSaveJobLog__", flow id -> data
};

// Sets "__triggerType__" and "__user__" in `data`, then builds the parameters. Throws
// "流程配置为空" without "publishFlow" and "流程配置序列化错误,%s" when the definition or
// the element cannot be written.
StartParams GetParams(const std::string& project, const std::string& user_id, const json::object& flow,
                      const std::string& trigger_type, const std::string& flow_type, json::object& data,
                      StartTimes& times);

// The flow record a start reads: the flow's id, the given settings, "notSaveLog" and
// "publishFlow".
json::object StartRecord(const json::object& flow, json::value settings);

// GetParams, then the engine's Run; its failure throws "流程触发失败:%s".
void StartFlow(const ctx::Context& c, platform::ops::Operations& engine, StartTimes& times,
               const std::string& project, const std::string& user_id, const json::object& flow,
               const std::string& trigger_type, const std::string& flow_type, json::object& data);

// Readers of flow documents.
std::string TextOf(const json::object& doc, std::string_view key);
bool FlagOf(const json::object& doc, std::string_view key);

}  // namespace flow::logic

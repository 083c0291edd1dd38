// The flow triggers other domains start: the login flows of a successful login, the
// table-change flows of the model change logs and the record flows of the record writes.
// Each trigger handles the project's flows of its kind one after the other; what concerns
// one flow is only logged, and only a failure of the whole event throws.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace flow::logic {

class Triggers {
 public:
  virtual ~Triggers() = default;
  // Starts the project's "表事件" flows whose event type matches the event's "type"
  // ("表修改" -> "修改数据表", "表删除" -> "删除数据表", and the worksheet-dashboard events).
  // The event needs text "table", "type" and "tableTitle"; it is not changed. Per-flow
  // failures are only logged; a bad event and an unreadable flow list throw.
  virtual void TriggerTableModifyFlow(const ctx::Context& c, const std::string& project,
                                      const std::string& trigger_type, const std::string& user_id,
                                      const json::object& event) const = 0;
  // Starts the project's published login flows for the user: `trigger_data` is the login
  // log entry with "user" set to the user id; `departments` maps each department-type
  // model id to the user's department ids.
  virtual void TriggerLoginFlow(const ctx::Context& c, const std::string& project, const json::object& trigger_data,
                                const std::map<std::string, std::set<std::string>>& departments) const = 0;
  // Starts the "表事件" flows that watch the records of `table`: `event` holds the record
  // with "id", "extFlowType" (the event word), "_title", "_table" and, in the pass before a
  // delete, "_deleteTrigger"; `old` the record as stored before the write (the event
  // itself for a delete); `operation` is "add" for a created record. Both passes of one
  // delete work on one event map, which keeps what the first pass marked; every other
  // caller hands in a map of its own. An unreadable flow list throws.
  virtual void TriggerExtModifyFlow(const ctx::Context& c, const std::string& project, const std::string& table,
                                    const std::string& trigger_type, json::object& event, const json::object& old,
                                    std::string_view operation, const std::string& user_id) const = 0;
};

}  // namespace flow::logic

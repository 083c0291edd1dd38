// The flow triggers other domains start in the background: the table-change flows of the
// model change logs and the login flows of a successful login. The flow domain binds them;
// until it does the object graph holds none and no flow starts.
#pragma once

#include <map>
#include <set>
#include <string>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace flow::logic {

class Triggers {
 public:
  virtual ~Triggers() = default;
  // Starts the project's "表事件" flows whose event type matches the event's "type"
  // ("表修改" -> "修改数据表", "表删除" -> "删除数据表"). The event needs text "table",
  // "type" and "tableTitle". Per-flow failures are only logged; read failures throw.
  virtual void TriggerTableModifyFlow(const ctx::Context& c, const std::string& project,
                                      const std::string& trigger_type, const std::string& user_id,
                                      const json::object& event) const = 0;
  // Starts the project's published login flows for the user: `trigger_data` is the login
  // log entry with "user" set to the user id; `departments` maps each department-type
  // model id to the user's department ids.
  virtual void TriggerLoginFlow(const ctx::Context& c, const std::string& project, const json::object& trigger_data,
                                const std::map<std::string, std::set<std::string>>& departments) const = 0;
};

}  // namespace flow::logic

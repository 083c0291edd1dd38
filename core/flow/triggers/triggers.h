// The flow triggers behind flow::logic::Triggers, over the record caches, the data
// acquisition and the flow engine's Run. Every trigger works on copies of the cached flow
// documents' settings, so that triggers running at once never write a shared document.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/flow/logic.h"
#include "core/flow/data/timestamp.h"
#include "lib/acquisition/client.h"
#include "lib/util/time_value.h"

namespace cache {
struct Caches;
}
namespace expr {
class Records;
}
namespace platform::ops {
class Operations;
}
namespace script {
class Engine;
}

namespace flow::logic {

struct Deps {
  std::shared_ptr<cache::Caches> caches;  // flows, users, roles, tables
  std::shared_ptr<acquisition::DataAquisitionClient> data;
  std::shared_ptr<platform::ops::Operations> engine;  // Run of the flow engine
  std::shared_ptr<expr::Records> records;             // what templates read
  std::shared_ptr<script::Engine> scripts;            // "{# ... #}" templates; may be null
  std::shared_ptr<StartTimes> times;
  util::timex::Clock clock = util::timex::SystemNow;
};

class FlowTriggers : public Triggers {
 public:
  explicit FlowTriggers(Deps deps) : deps_(std::move(deps)) {}

  void TriggerTableModifyFlow(const ctx::Context& c, const std::string& project, const std::string& trigger_type,
                              const std::string& user_id, const json::object& event) const override;
  void TriggerLoginFlow(const ctx::Context& c, const std::string& project, const json::object& trigger_data,
                        const std::map<std::string, std::set<std::string>>& departments) const override;
  void TriggerExtModifyFlow(const ctx::Context& c, const std::string& project, const std::string& table,
                            const std::string& trigger_type, json::object& event, const json::object& old,
                            std::string_view operation, const std::string& user_id) const override;

  // Decides from the flow's settings whether the login concerns it (throws the refusal)
  // and adds the login keys to `data`; `settings` is the flow's own copy, rewritten to ids.
  void GetLoginData(const ctx::Context& c, const std::string& project, const std::string& user_id,
                    json::object& data, const std::map<std::string, std::set<std::string>>& departments,
                    const json::object& flow, json::object& settings) const;

  // The trigger data of a table event for one flow, built in `data` (the event's copy);
  // false when the flow does not watch the event's table. Throws the flow's failure.
  bool GetTableModifyData(const ctx::Context& c, const std::string& project, const std::string& flow_event,
                          json::object& settings, json::object& data) const;

  const Deps& deps() const { return deps_; }

 private:
  // Starts the flow from `record` and logs the outcome under `label` ("流程 F1", or with the
  // flow's name): a failure at error level, a start at debug level.
  void StartLogged(const ctx::Context& c, const std::string& label, const std::string& project,
                   const std::string& user_id, json::object record, const std::string& trigger_type,
                   const std::string& flow_type, json::object& data) const;

  Deps deps_;
};

}  // namespace flow::logic

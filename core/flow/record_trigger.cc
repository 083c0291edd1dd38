// The record flows: the project's "表事件" flows that watch the records of a model.
#include "core/flow/triggers.h"

namespace flow::logic {

void FlowTriggers::TriggerExtModifyFlow(const ctx::Context&, const std::string&, const std::string&,
                                        const std::string&, json::object&, const json::object&, std::string_view,
                                        const std::string&) const {}

}  // namespace flow::logic

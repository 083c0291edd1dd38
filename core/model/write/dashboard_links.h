// The dashboard links a model write carries: a `dashboard` list in the definition (an
// empty one too) replaces the model's links, in the write's own transaction through the
// dashboard store's port.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/store/store_writes.h"
#include "lib/context/context.h"
#include "lib/errors/response_error.h"
#include "lib/json/json.h"

namespace model::logic {

// The ids of a `dashboard` list's entries; an entry without one throws what `refusal` gives.
std::vector<std::string> LinkedDashboardIDs(const json::array& list,
                                            const std::function<errors::ResponseError()>& refusal);

// The step of the row write of the model `model_id` that replaces its links by `list`
// (400 / codes::kBlankDashboardID "画面id为空" for an entry without an id); none without a list.
store::TxStep DashboardLinks(const ctx::Context& c, std::string_view project, const std::string& model_id,
                             const json::value* list);
// The same for a write of the whole definition: its `id` and `dashboard`.
store::TxStep DashboardLinks(const ctx::Context& c, std::string_view project, const json::object& definition);

}  // namespace model::logic

/*
 * Turns the `dashboard` list of a definition into a step that a row write runs in its transaction.
 * The list is read and checked when the step runs, so an entry without an id throws inside that
 * transaction.
 */
#include "core/model/write/dashboard_links.h"

#include "core/dashboard/reads.h"
#include "core/model/errors.h"
#include "lib/json/fields.h"

namespace model::logic {

std::vector<std::string> LinkedDashboardIDs(const json::array& list,
                                            const std::function<errors::ResponseError()>& refusal) {
  std::vector<std::string> ids;
  ids.reserve(list.size());
  for (const auto& entry : list) {
    // An entry that is no object counts as one without an id.
    const json::value* id = entry.is_object() ? entry.get_object().if_contains("id") : nullptr;
    if (!id || !id->is_string() || id->get_string().empty()) throw refusal();
    ids.emplace_back(id->get_string());
  }
  return ids;
}

store::TxStep DashboardLinks(const ctx::Context& c, std::string_view project, const std::string& model_id,
                             const json::value* list) {
  // No list gives an empty step and leaves the links alone; an empty list gives a step that
  // replaces them with none.
  if (!list || !list->is_array()) return {};
  // The context, the project text and the list are borrowed, so they must outlive the step.
  return [&c, project, model_id, list](db::SimpleClient& tx) {
    const auto ids = LinkedDashboardIDs(list->get_array(),
                                        [] { return errors::New400Response(codes::kBlankDashboardID, "画面id为空"); });
    dashboard::store::ReplaceModelLinksByTx(c, tx, project, model_id, ids);
  };
}

store::TxStep DashboardLinks(const ctx::Context& c, std::string_view project, const json::object& definition) {
  const json::value* id = definition.if_contains("id");
  return DashboardLinks(c, project, id && id->is_string() ? std::string(id->get_string()) : std::string(),
                        definition.if_contains("dashboard"));
}

}  // namespace model::logic

// The relation rewrites of the site list's filter at its four places.
#include "core/site/logic_impl.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_positions.h"

namespace site::logic {

namespace {

// The relation keys and the relation each names.
constexpr std::pair<std::string_view, std::string_view> kRelationKeys[] = {
    {"dashboardId", "dashboard"}, {"themeId", "theme"},     {"nodeId", "node"},
    {"userId", "user"},           {"eventId", "event"},     {"tableId", "table"},
    {"reportId", "report"},       {"warningId", "warning"}, {"confirmUserId", "confirmUser"},
    {"eventHandlerId", "eventHandler"},
};

// Looks for a "$" anywhere in the keys of the first level: {"$in":["d1"]} counts as an operator
// document, {"id":"d1"} and {} do not.
bool HasOperator(const json::value& v) {
  if (!v.is_object()) return false;
  for (const auto& [k, _] : v.get_object()) {
    if (k.find('$') != std::string_view::npos) return true;
  }
  return false;
}

void RewriteRelations(json::object& doc, json::object& projection) {
  for (const auto& [key, relation] : kRelationKeys) {
    json::value* v = doc.if_contains(key);
    if (v == nullptr) continue;
    const std::string r(relation);
    // The projection is extended before the value is judged, so {"themeId":5} still brings the
    // theme's id and name although the condition stays where it is.
    projection[r + ".id"] = 1;
    projection[r + ".name"] = 1;
    if (!v->is_string() && !HasOperator(*v)) continue;
    // The value is moved out first because erase leaves v dangling. A condition already under the
    // relation's own name is overwritten.
    json::value moved = std::move(*v);
    doc.erase(key);
    doc[r] = std::move(moved);
  }
}

}  // namespace

void RewriteFilter(db::QueryOption& option) {
  json::object& filter = option.filter;
  if (filter.empty()) return;
  json::object& projection = option.project;
  // This pass only collects projections and sees the keys as the caller wrote them; the rewrite
  // below adds those of the "...Id" keys.
  util::query::ForEachKeyAtPositions(filter, [&](std::string_view key) {
    if (key.find("theme.") != std::string_view::npos || key.find("dashboard.") != std::string_view::npos) {
      projection[key] = 1;
    }
  });
  util::query::RewriteAtPositions(filter, [&](json::object& doc, util::query::FilterPosition) {
    RewriteRelations(doc, projection);
    // The empty list means that no further id conditions are to be added.
    return std::vector<util::query::IdCondition>();
  });
  util::query::ReadConditionTimes(filter.if_contains("createTime"));
}

}  // namespace site::logic

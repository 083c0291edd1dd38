// Dashboard reads: one dashboard and the list, within the caller's view grants, with the
// front end's favourite, relation id and time conditions rewritten for the store.
#include <algorithm>
#include <array>

#include "core/dashboard/logic_impl.h"
#include "core/dashboard/store.h"
#include "lib/entity/kinds.h"
#include "lib/util/condition_times.h"
#include "lib/util/filter_positions.h"
#include "lib/util/relation_keys.h"

namespace dashboard::logic {

namespace {

constexpr std::string_view kRelationTexts[] = {"model.", "node.", "table.", "catalog.", "site.", "user."};
constexpr util::query::RelationKey kRelationIdKeys[] = {{"nodeId", "node"},   {"siteId", "site"},
                                                        {"userId", "user"},   {"modelId", "model"},
                                                        {"tableId", "table"}, {"catalogId", "catalog"}};

json::array TextArray(const std::vector<std::string>& texts) {
  json::array out;
  for (const auto& t : texts) out.emplace_back(t);
  return out;
}

}  // namespace

json::object Dashboards::Get(const ctx::Context& c, const std::string& project, const std::string& user_id,
                             const std::string& id, Reader reader) const {
  entity::Row row = deps_.store->Find(c, project, id);
  const std::vector<std::string> view = ViewList(c, project, user_id, reader);
  if (row.Text("id").empty()) return {};
  if (!view.empty() && std::find(view.begin(), view.end(), id) == view.end()) return {};
  if (reader == Reader::kUser) {
    std::vector<entity::Row> one{std::move(row)};
    MarkFocus(c, project, user_id, one);
    row = std::move(one.front());
  }
  return entity::DashboardSchema().FromEntity(row);
}

DashboardList Dashboards::Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                db::QueryOption option, Reader reader) const {
  json::object& filter = option.filter;
  json::object& projection = option.project;
  // Dashboards have no online state: such a condition selects nothing the caller meant.
  util::query::ForEachKeyAtPositions(filter, [](std::string_view key) {
    if (key == "online") util::query::FailFilter("dashboards have no online state");
  });
  if (const std::vector<std::string> view = ViewList(c, project, user_id, reader); !view.empty()) {
    util::query::AddConjunct(filter, json::object{{"id", json::object{{"$in", TextArray(view)}}}});
  }
  bool marks = projection.contains("focus");

  // First pass: favourites become ids, relation fields join the projection.
  std::vector<std::string> focus_keys;
  for (const auto& [key, value] : filter) {
    if (key.find("focus") != std::string_view::npos) focus_keys.emplace_back(key);
  }
  for (const auto& key : focus_keys) {
    const json::value condition = filter.at(key);
    filter.erase(key);
    std::vector<std::string> ids;
    for (const auto& f : deps_.store->FocusWhere(c, project, user_id, condition)) ids.push_back(f.Text("dashboardId"));
    if (ids.empty()) return {};
    util::query::AddConjunct(filter, json::object{{"id", json::object{{"$in", TextArray(ids)}}}});
    marks = true;
  }
  util::query::ProjectRelationFields(filter, kRelationTexts, projection);

  // Second pass: relation ids onto the relation columns, time texts into times.
  util::query::MoveRelationIds(filter, kRelationIdKeys, projection);
  for (const char* key : {"createTime", "modifyTime"}) {
    if (json::value* times = filter.if_contains(key)) util::query::ReadConditionTimes(times);
  }

  store::Page page = deps_.store->List(c, project, std::move(option));
  if (marks && reader == Reader::kUser) MarkFocus(c, project, user_id, page.rows);
  DashboardList out;
  out.count = page.count;
  out.dashboards.reserve(page.rows.size());
  for (const auto& row : page.rows) out.dashboards.push_back(entity::DashboardSchema().FromEntity(row));
  return out;
}

}  // namespace dashboard::logic

// Dashboard reads: one dashboard and the list, within the caller's view grants, with the
// front end's favourite, relation id and time conditions rewritten for the store.
#include <algorithm>
#include <array>
#include <map>
#include <utility>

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

using Relations = std::map<std::string, std::vector<entity::Row>, std::less<>>;

// Related rows converted so far, by relation and id, with the row each document came from.
using ConvertedRelations = std::map<std::pair<std::string, std::string>, std::pair<entity::Row, json::object>>;

// Whether every related row of the dashboard is a plain relation of the kind, which its
// conversion turns into that row's own document under the relation's key.
bool PlainRelations(const entity::Schema& kind, const Relations& related) {
  return std::all_of(related.begin(), related.end(), [&](const auto& r) {
    const entity::Field* f = kind.FindField(r.first);
    return f != nullptr && f->rule == entity::FieldRule::kRelation && !f->no_from && f->schema != nullptr;
  });
}

// The dashboard's document with each related document taken from `done` when the same
// row was converted before. Throws where a related conversion fails.
json::object DocumentReusing(const entity::Schema& kind, entity::Row& row, ConvertedRelations& done) {
  Relations related = std::move(row.related);
  row.related.clear();
  json::object doc;
  try {
    doc = kind.FromEntity(row);
    for (const auto& [name, list] : related) {
      if (list.empty()) continue;
      const entity::Row& one = list.front();
      auto [it, fresh] = done.try_emplace({name, one.Text("id")});
      if (fresh || it->second.first != one) {
        it->second = {one, kind.FindField(name)->schema().FromEntity(one)};
      }
      doc[name] = it->second.second;
    }
  } catch (...) {
    row.related = std::move(related);
    throw;
  }
  row.related = std::move(related);
  return doc;
}

// The documents of a page. A page names few owners, models, catalogs and sites: each
// related row is converted once and its document copied into every dashboard naming it.
// A dashboard whose related rows do not convert takes the whole conversion, which words
// the failure as it does for one dashboard.
std::vector<json::object> PageDocuments(std::vector<entity::Row>& rows) {
  const entity::Schema& kind = entity::DashboardSchema();
  ConvertedRelations done;
  std::vector<json::object> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    if (!PlainRelations(kind, row.related)) {
      out.push_back(kind.FromEntity(row));
      continue;
    }
    try {
      out.push_back(DocumentReusing(kind, row, done));
    } catch (const std::exception&) {
      out.push_back(kind.FromEntity(row));
    }
  }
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
  out.dashboards = PageDocuments(page.rows);
  return out;
}

}  // namespace dashboard::logic

// Dashboard reads: one dashboard and the list, within the caller's view grants, with the
// front end's favourite, relation id and time conditions rewritten for the store.
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dashboard/logic_impl.h"
#include "core/dashboard/store.h"
#include "lib/db/flat_rows.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/from_columns.h"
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

// A related row of the page as a dashboard names it.
struct Related {
  std::string_view relation;
  const std::string* id;
  const entity::Row* row;
};

// The related rows a dashboard of the page names, from the page's one read of each kind.
std::vector<Related> RelatedOf(const store::Page& page, const entity::Row& row) {
  std::vector<Related> out;
  for (const auto& [relation, rows] : page.related) {
    const auto* id = std::get_if<std::string>(&row.Get(relation));
    if (id == nullptr || id->empty()) continue;
    if (auto it = rows.find(*id); it != rows.end()) out.push_back({relation, &it->first, &it->second});
  }
  return out;
}

// Whether each related row is a plain relation of the kind, which its conversion turns
// into that row's own document under the relation's key.
bool PlainRelations(const entity::Schema& kind, const std::vector<Related>& related) {
  return std::all_of(related.begin(), related.end(), [&](const Related& r) {
    const entity::Field* f = kind.FindField(r.relation);
    return f != nullptr && f->rule == entity::FieldRule::kRelation && !f->no_from && f->schema != nullptr;
  });
}

// The whole conversion of the dashboard with its related rows on it, which words a failure
// as it does for one dashboard.
json::object WholeDocument(const entity::Schema& kind, entity::Row& row, const std::vector<Related>& related) {
  for (const Related& r : related) row.SetRelated(r.relation, *r.row);
  return kind.FromEntity(row);
}

// A related row converted once for a page: its document and the document's text.
struct Converted {
  json::object doc;
  std::string text;
};

// Related rows converted so far, by the page's own row (one per relation and id).
using ConvertedRelations = std::unordered_map<const entity::Row*, Converted>;

// The converted form of a related row (its text made when `text` asks for it); throws
// where the conversion fails.
const Converted& ConvertedRelation(const entity::Schema& kind, const Related& r, ConvertedRelations& done,
                                   bool text) {
  auto [it, fresh] = done.try_emplace(r.row);
  Converted& c = it->second;
  if (fresh) {
    try {
      c.doc = kind.FindField(r.relation)->schema().FromEntity(*r.row);
    } catch (...) {
      done.erase(it);
      throw;
    }
  }
  if (text && c.text.empty()) c.text = json::Marshal(c.doc);
  return c;
}

// The dashboard's document with each related document converted once per page.
json::object DocumentReusing(const entity::Schema& kind, const entity::Row& row, const std::vector<Related>& related,
                             ConvertedRelations& done) {
  json::object doc = kind.FromEntity(row);
  for (const Related& r : related) doc[r.relation] = ConvertedRelation(kind, r, done, false).doc;
  return doc;
}

// The dashboard's document as JSON text, as json::Marshal writes it (members in byte order
// of their keys), each related document's text written once per page and copied in.
void AppendDocumentReusing(std::string& out, const entity::Schema& kind, const json::object& doc,
                           const std::vector<Related>& related, ConvertedRelations& done) {
  std::vector<json::WrittenMember> written;
  written.reserve(related.size());
  for (const Related& r : related) written.push_back({r.relation, &ConvertedRelation(kind, r, done, true).text});
  json::AppendMarshalWith(out, doc, written);
}

// The documents of a page, read with its related rows apart. A page names few owners,
// models, catalogs and sites: each related row is converted once and its document copied
// into every dashboard naming it. A dashboard whose related rows do not convert takes the
// whole conversion.
std::vector<json::object> PageDocuments(store::Page& page) {
  const entity::Schema& kind = entity::DashboardSchema();
  ConvertedRelations done;
  std::vector<json::object> out;
  out.reserve(page.rows.size());
  for (auto& row : page.rows) {
    const std::vector<Related> related = RelatedOf(page, row);
    if (PlainRelations(kind, related)) {
      try {
        out.push_back(DocumentReusing(kind, row, related, done));
        continue;
      } catch (const std::exception&) {
      }
    }
    out.push_back(WholeDocument(kind, row, related));
  }
  return out;
}

// The page's documents as one JSON list, the text json::Marshal makes of PageDocuments.
std::string PageText(store::Page& page) {
  const entity::Schema& kind = entity::DashboardSchema();
  ConvertedRelations done;
  std::string out = "[";
  std::string one;
  for (auto& row : page.rows) {
    if (out.size() > 1) out.push_back(',');
    const std::vector<Related> related = RelatedOf(page, row);
    if (PlainRelations(kind, related)) {
      one.clear();
      try {
        AppendDocumentReusing(one, kind, kind.FromEntity(row), related, done);
        out += one;
        continue;
      } catch (const std::exception&) {
      }
    }
    json::AppendMarshal(out, WholeDocument(kind, row, related));
  }
  out.push_back(']');
  return out;
}

// PageText of a page read flat: each dashboard's document made from its columns where
// they lie, without a row map; one whose related rows do not convert takes the whole
// conversion of its row with them.
std::string FlatPageText(const store::FlatPage& page) {
  const entity::Schema& kind = entity::DashboardSchema();
  const db::FlatRows& rows = page.rows;
  const entity::ColumnPositions at(kind, rows.names);
  struct RelationColumn {
    std::string_view relation;
    size_t column;
    const std::map<std::string, entity::Row, std::less<>>* rows;
  };
  std::vector<RelationColumn> relations;
  for (const auto& [relation, by_id] : page.related) {
    if (const size_t column = rows.Find(relation); column != std::string_view::npos) {
      relations.push_back({relation, column, &by_id});
    }
  }
  ConvertedRelations done;
  std::string out = "[";
  std::string one;
  std::vector<Related> related;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i) out.push_back(',');
    const entity::Value* values = &rows.values[i * rows.names.size()];
    related.clear();
    for (const RelationColumn& r : relations) {
      const auto* id = std::get_if<std::string>(&values[r.column]);
      if (id == nullptr || id->empty()) continue;
      if (auto it = r.rows->find(*id); it != r.rows->end()) related.push_back({r.relation, &it->first, &it->second});
    }
    if (PlainRelations(kind, related)) {
      one.clear();
      try {
        AppendDocumentReusing(one, kind, entity::FromColumns(at, values), related, done);
        out += one;
        continue;
      } catch (const std::exception&) {
      }
    }
    entity::Row row = entity::RowOfColumns(rows.names, values);
    json::AppendMarshal(out, WholeDocument(kind, row, related));
  }
  out.push_back(']');
  return out;
}

// Sets the column of every row of the flat table, adding it where it was not read.
void SetColumn(db::FlatRows& rows, std::string_view name, std::vector<entity::Value> column) {
  const size_t n = rows.size();
  if (const size_t at = rows.Find(name); at != std::string_view::npos) {
    for (size_t i = 0; i < n; ++i) rows.values[i * rows.names.size() + at] = std::move(column[i]);
    return;
  }
  std::vector<entity::Value> values;
  values.reserve(n * (rows.names.size() + 1));
  for (size_t i = 0; i < n; ++i) {
    for (size_t c = 0; c < rows.names.size(); ++c) values.push_back(std::move(rows.values[i * rows.names.size() + c]));
    values.push_back(std::move(column[i]));
  }
  rows.names.emplace_back(name);
  rows.values = std::move(values);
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

bool Dashboards::RewriteList(const ctx::Context& c, const std::string& project, const std::string& user_id,
                             db::QueryOption& option, Reader reader, bool& marks) const {
  json::object& filter = option.filter;
  json::object& projection = option.project;
  // Dashboards have no online state: such a condition selects nothing the caller meant.
  util::query::ForEachKeyAtPositions(filter, [](std::string_view key) {
    if (key == "online") util::query::FailFilter("dashboards have no online state");
  });
  if (const std::vector<std::string> view = ViewList(c, project, user_id, reader); !view.empty()) {
    util::query::AddConjunct(filter, json::object{{"id", json::object{{"$in", db::TextList(view)}}}});
  }
  marks = projection.contains("focus");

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
    if (ids.empty()) return false;  // no favourite: nothing read, a count of 0
    util::query::AddConjunct(filter, json::object{{"id", json::object{{"$in", db::TextList(ids)}}}});
    marks = true;
  }
  util::query::ProjectRelationFields(filter, kRelationTexts, projection);

  // Second pass: relation ids onto the relation columns, time texts into times.
  util::query::MoveRelationIds(filter, kRelationIdKeys, projection);
  for (const char* key : {"createTime", "modifyTime"}) {
    if (json::value* times = filter.if_contains(key)) util::query::ReadConditionTimes(times);
  }
  marks = marks && reader == Reader::kUser;
  return true;
}

store::Page Dashboards::ReadPage(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                db::QueryOption option, Reader reader) const {
  bool marks = false;
  if (!RewriteList(c, project, user_id, option, reader, marks)) return {};
  store::Page page = deps_.store->List(c, project, std::move(option), store::Relations::kApart);
  if (marks) MarkFocus(c, project, user_id, page.rows);
  return page;
}

DashboardList Dashboards::Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                db::QueryOption option, Reader reader) const {
  store::Page page = ReadPage(c, project, user_id, std::move(option), reader);
  DashboardList out;
  out.count = page.count;
  out.dashboards = PageDocuments(page);
  return out;
}

DashboardPageText Dashboards::QueryText(const ctx::Context& c, const std::string& project,
                                        const std::string& user_id, db::QueryOption option) const {
  bool marks = false;
  if (!RewriteList(c, project, user_id, option, Reader::kUser, marks)) return {0, "[]"};
  // A page without body is its count alone, which the row read gives.
  std::optional<store::FlatPage> flat;
  if (!option.without_body.value_or(false)) flat = deps_.store->ListFlat(c, project, option);
  if (!flat) {
    store::Page page = deps_.store->List(c, project, std::move(option), store::Relations::kApart);
    if (marks) MarkFocus(c, project, user_id, page.rows);
    return {page.count, PageText(page)};
  }
  if (marks && !user_id.empty() && flat->rows.size() > 0) {
    const size_t id = flat->rows.Find("id");
    std::vector<std::string> ids;
    ids.reserve(flat->rows.size());
    for (size_t i = 0; i < flat->rows.size(); ++i) {
      const auto* text = id == std::string_view::npos ? nullptr : std::get_if<std::string>(&flat->rows.At(i, id));
      ids.push_back(text ? *text : std::string());
    }
    const auto flags = deps_.store->FocusFlags(c, project, ids, user_id);
    std::vector<entity::Value> focus;
    focus.reserve(ids.size());
    for (const auto& i : ids) {
      auto it = flags.find(i);
      focus.emplace_back(it != flags.end() && it->second);
    }
    SetColumn(flat->rows, "focus", std::move(focus));
  }
  return {flat->count, FlatPageText(*flat)};
}

}  // namespace dashboard::logic

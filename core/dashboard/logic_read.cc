// Dashboard reads: one dashboard and the list, within the caller's view grants, with the
// front end's favourite, relation id and time conditions rewritten for the store.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// Whether every related row of the dashboard is a plain relation of the kind, which its
// conversion turns into that row's own document under the relation's key.
bool PlainRelations(const entity::Schema& kind, const Relations& related) {
  return std::all_of(related.begin(), related.end(), [&](const auto& r) {
    const entity::Field* f = kind.FindField(r.first);
    return f != nullptr && f->rule == entity::FieldRule::kRelation && !f->no_from && f->schema != nullptr;
  });
}

// A related row converted once for a page: the row it came from, its document and the
// document's text.
struct Converted {
  entity::Row row;
  json::object doc;
  std::string text;
};

// Related rows converted so far, by relation and id.
using ConvertedRelations = std::map<std::pair<std::string, std::string>, Converted, std::less<>>;

// The converted form of the dashboard's related row: the one done before when the same row
// was converted, else a fresh conversion (whose text is made when `text` asks for it).
const Converted& ConvertedRelation(const entity::Schema& kind, const std::string& name, const entity::Row& one,
                                   ConvertedRelations& done, bool text) {
  auto [it, fresh] = done.try_emplace({name, one.Text("id")});
  Converted& c = it->second;
  if (fresh || c.row != one) {
    c.doc = kind.FindField(name)->schema().FromEntity(one);
    c.row = one;
    c.text.clear();
  }
  if (text && c.text.empty()) c.text = json::Marshal(c.doc);
  return c;
}

// Runs `build` on the dashboard's own document (its related rows taken out meanwhile) and
// the related rows, then puts them back. Throws where a conversion fails.
template <typename Build>
void WithRelationsApart(const entity::Schema& kind, entity::Row& row, const Build& build) {
  Relations related = std::move(row.related);
  row.related.clear();
  try {
    build(kind.FromEntity(row), related);
  } catch (...) {
    row.related = std::move(related);
    throw;
  }
  row.related = std::move(related);
}

// The dashboard's document with each related document taken from `done` when the same
// row was converted before.
json::object DocumentReusing(const entity::Schema& kind, entity::Row& row, ConvertedRelations& done) {
  json::object out;
  WithRelationsApart(kind, row, [&](json::object doc, const Relations& related) {
    for (const auto& [name, list] : related) {
      if (!list.empty()) doc[name] = ConvertedRelation(kind, name, list.front(), done, false).doc;
    }
    out = std::move(doc);
  });
  return out;
}

// The dashboard's document as JSON text, as json::Marshal writes it (members in byte order
// of their keys), each related document's text written once per page and copied in.
void AppendDocumentReusing(std::string& out, const entity::Schema& kind, entity::Row& row, ConvertedRelations& done) {
  WithRelationsApart(kind, row, [&](const json::object& doc, const Relations& related) {
    struct Member {
      std::string_view key;
      const json::value* value;   // the dashboard's own member, or
      const std::string* text;    // a related document's text
    };
    std::vector<Member> members;
    members.reserve(doc.size() + related.size());
    for (const auto& [name, list] : related) {
      if (!list.empty()) members.push_back({name, nullptr, &ConvertedRelation(kind, name, list.front(), done, true).text});
    }
    const size_t relations = members.size();
    for (const auto& kv : doc) {
      const std::string_view key = kv.key();
      const auto named = std::find_if(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(relations),
                                      [&](const Member& m) { return m.key == key; });
      if (named == members.begin() + static_cast<std::ptrdiff_t>(relations)) members.push_back({key, &kv.value(), nullptr});
    }
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    out.push_back('{');
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) out.push_back(',');
      json::AppendQuoted(out, members[i].key);
      out.push_back(':');
      if (members[i].text) {
        out += *members[i].text;
      } else {
        json::AppendMarshal(out, *members[i].value);
      }
    }
    out.push_back('}');
  });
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

// The page's documents as one JSON list, the text json::Marshal makes of PageDocuments.
std::string PageText(std::vector<entity::Row>& rows) {
  const entity::Schema& kind = entity::DashboardSchema();
  ConvertedRelations done;
  std::string out = "[";
  std::string one;
  for (auto& row : rows) {
    if (out.size() > 1) out.push_back(',');
    if (PlainRelations(kind, row.related)) {
      one.clear();
      try {
        AppendDocumentReusing(one, kind, row, done);
        out += one;
        continue;
      } catch (const std::exception&) {
      }
    }
    json::AppendMarshal(out, kind.FromEntity(row));
  }
  out.push_back(']');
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

store::Page Dashboards::ReadPage(const ctx::Context& c, const std::string& project, const std::string& user_id,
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
    if (ids.empty()) return {};  // no favourite: nothing read, a count of 0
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
  return page;
}

DashboardList Dashboards::Query(const ctx::Context& c, const std::string& project, const std::string& user_id,
                                db::QueryOption option, Reader reader) const {
  store::Page page = ReadPage(c, project, user_id, std::move(option), reader);
  DashboardList out;
  out.count = page.count;
  out.dashboards = PageDocuments(page.rows);
  return out;
}

DashboardPageText Dashboards::QueryText(const ctx::Context& c, const std::string& project,
                                        const std::string& user_id, db::QueryOption option) const {
  store::Page page = ReadPage(c, project, user_id, std::move(option), Reader::kUser);
  return {page.count, PageText(page.rows)};
}

}  // namespace dashboard::logic

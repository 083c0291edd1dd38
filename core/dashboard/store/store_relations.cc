// The related rows of dashboards: one by one for a single dashboard, one read per kind
// for a page (and one per model for the records of node dashboards).
#include "core/dashboard/store/store_relations.h"

#include <map>
#include <set>
#include <string_view>

#include "core/frame/errors.h"
#include "lib/db/client.h"
#include "lib/db/flat_rows.h"
#include "lib/db/find_in.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/util/time_text.h"

namespace dashboard::store {

namespace {

// Owners are shown without their password or its history.
void DropUserSecrets(entity::Row& user) {
  user.values.erase("password");
  user.values.erase("oldPwdList");
}

json::value ValueJson(const entity::Value& v) {
  // std::visit needs an overload for every kind of value a column can hold. An unset column
  // becomes JSON null, and a time becomes RFC 3339 text.
  struct Visit {
    json::value operator()(std::monostate) const { return nullptr; }
    json::value operator()(const std::string& s) const { return json::value(s); }
    json::value operator()(bool b) const { return b; }
    json::value operator()(int64_t i) const { return i; }
    json::value operator()(uint64_t u) const { return u; }
    json::value operator()(double d) const { return d; }
    json::value operator()(const entity::Time& t) const { return json::value(util::timex::FormatRFC3339(t)); }
  };
  return std::visit(Visit{}, v);
}

// What a theme row that is gone reads as: one whose id and name are the id.
entity::Row GoneTheme(const std::string& theme_id) {
  entity::Row theme = entity::ThemeSchema().NewRow();
  theme.Set("id", theme_id);
  theme.Set("name", theme_id);
  return theme;
}

// The site's theme, or the gone one; any other failure of the read passes (a missing
// theme table among them).
void AttachTheme(db::Client& db, const ctx::Context& c, std::string_view project, entity::Row& site) {
  const std::string theme_id = site.Text("theme");
  // A site without a theme keeps the relation unset.
  if (theme_id.empty()) return;
  const entity::Schema& kind = entity::ThemeSchema();
  entity::Row theme;
  // No row and a row without an id are both taken as a theme that is gone. Nothing is caught here,
  // so a read that throws fails the caller.
  if (!db.FindByID(c, project, kind.TableName(), theme_id, &theme, &kind.Table()) || theme.Text("id").empty()) {
    theme = GoneTheme(theme_id);
  }
  site.SetRelated("theme", std::move(theme));
}

// A related row by id; any failure of the read leaves the relation an empty row.
entity::Row RelatedOrEmpty(db::Client& db, const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                           const std::string& id) {
  entity::Row row;
  try {
    // A partly filled row is never returned: if the read throws or finds nothing, a fresh one from
    // the schema takes its place.
    if (db.FindByID(c, project, kind.TableName(), id, &row, &kind.Table())) return row;
  } catch (const std::exception& e) {
    logger::Debugf("画面关联记录读取失败: %s", e.what());
  }
  return kind.NewRow();
}

// Drops empty ids and repeats and keeps the order of first appearance: "a", "", "b", "a" becomes
// "a", "b".
std::vector<std::string> Unique(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  // The views must point into `ids`, which does not change here; strings in `out` can move as it
  // grows.
  std::set<std::string_view> seen;  // views of `ids`: a page names few rows many times
  for (const auto& id : ids) {
    if (!id.empty() && seen.insert(id).second) out.push_back(id);
  }
  return out;
}

std::map<std::string, entity::Row, std::less<>> ById(std::vector<entity::Row> rows) {
  std::map<std::string, entity::Row, std::less<>> out;
  for (auto& r : rows) {
    // The id is taken out before the row is moved, since reading it afterwards would see an
    // emptied row. For a repeated id the first row stays.
    std::string id = r.Text("id");
    out.emplace(std::move(id), std::move(r));
  }
  return out;
}

// The themes of a page's sites in one read. The first theme it finds no row for takes the
// single read, which tells a gone row (the others are then gone too) from a missing table
// (which fails the page).
void AttachThemes(db::Client& db, const ctx::Context& c, std::string_view project,
                  std::map<std::string, entity::Row, std::less<>>& sites) {
  std::vector<std::string> ids;
  for (const auto& [id, site] : sites) {
    if (std::string theme = site.Text("theme"); !theme.empty()) ids.push_back(std::move(theme));
  }
  if (ids.empty()) return;
  const entity::Schema& kind = entity::ThemeSchema();
  const auto themes = ById(db::FindIn(db, c, project, kind.TableName(), kind.Table(), "id", Unique(ids)));
  // With t1 found and t2 and t3 missing, the site of t2 takes the single read, and the site of t3
  // gets the gone theme without one.
  bool probed = false;
  for (auto& [id, site] : sites) {
    const std::string theme = site.Text("theme");
    if (theme.empty()) continue;
    if (auto it = themes.find(theme); it != themes.end()) {
      // The theme is copied, because several sites can share it.
      site.SetRelated("theme", it->second);
    } else if (!probed) {
      AttachTheme(db, c, project, site);
      probed = true;
    } else {
      site.SetRelated("theme", GoneTheme(theme));
    }
  }
}

std::map<std::string, entity::Row, std::less<>> ReadKind(db::Client& db, const ctx::Context& c,
                                                         std::string_view project, const entity::Schema& kind,
                                                         const std::vector<std::string>& ids, json::object projection,
                                                         int64_t code) {
  // No ids means that the relation was not asked for or that no row names one; either way the
  // query is saved.
  if (ids.empty()) return {};
  // A failure is not swallowed here as in RelatedOrEmpty: it leaves with the code of its kind and
  // fails the page.
  return errors::WithCode(code, [&] {
    return ById(db::FindIn(db, c, project, kind.TableName(), kind.Table(), "id", Unique(ids), std::move(projection)));
  });
}

}  // namespace

json::object RecordDocOf(const entity::Row& row) {
  json::object doc;
  for (const auto& [column, value] : row.values) doc[column] = ValueJson(value);
  return doc;
}

// Divides the requested fields between the dashboard table and its relations. {"title": 1,
// "user.email": 1} gives `main` the keys title, user and id, and `user` the keys id, name and
// email. A sub-projection left empty tells ReadRelated not to read that relation.
ProjectionSplit SplitProjection(const json::object& projection) {
  struct Relation {
    std::string_view name;
    std::string_view label;  // the second key every sub-projection reads
    // A pointer to member lets the table below choose which sub-projection a key goes to.
    json::object ProjectionSplit::*sub;
    std::string_view column;  // the dashboard column that names it
  };
  static const Relation kRelations[] = {
      {"node", "name", &ProjectionSplit::record, "tableData"},
      {"user", "name", &ProjectionSplit::user, "user"},
      {"table", "title", &ProjectionSplit::table, "table"},
      {"catalog", "name", &ProjectionSplit::catalog, "catalog"},
      {"site", "name", &ProjectionSplit::site, "site"},
  };
  ProjectionSplit out;
  for (const auto& [key, value] : projection) {
    const std::string_view k = key;
    const Relation* hit = nullptr;
    for (const auto& r : kRelations) {
      // The "." after the name is required, so "tableData" stays a plain column and is not taken
      // for a field of "table".
      if (k == r.name || (k.size() > r.name.size() && k.starts_with(r.name) && k[r.name.size()] == '.')) hit = &r;
    }
    if (hit == nullptr) {
      out.main[key] = value;
      continue;
    }
    json::object& sub = out.*(hit->sub);
    // The id is needed to match the related rows back to their dashboards.
    sub["id"] = 1;
    sub[hit->label] = 1;
    // "user.email" adds "email" to the sub-projection, while a bare "user" asks for the id and
    // label alone.
    if (k.size() > hit->name.size()) sub[k.substr(hit->name.size() + 1)] = value;
    // "node" names no column: the record is reached through "tableData".
    out.main[hit->name] = 1;
  }
  // The id is always read, so an empty projection comes out as {"id": 1}.
  out.main["id"] = 1;
  // The erasures come after the loop, so they hold whatever order the keys came in. "node" has to
  // go because the loop puts every relation's name into `main`.
  out.main.erase("uid");
  out.main.erase("viewType");
  out.main.erase("cardFlag");
  out.main.erase("node");
  return out;
}

// Attaches the relations of a single dashboard, each with its own read. A relation that is named
// but missing is set to an empty row, whereas AttachPage leaves it unset.
void AttachOne(db::Client& db, const ctx::Context& c, std::string_view project, entity::Row& dashboard) {
  if (const std::string id = dashboard.Text("user"); !id.empty()) {
    entity::Row user = RelatedOrEmpty(db, c, project, entity::UserSchema(), id);
    DropUserSecrets(user);
    dashboard.SetRelated("user", std::move(user));
  }
  if (const std::string id = dashboard.Text("table"); !id.empty()) {
    entity::Row model = RelatedOrEmpty(db, c, project, entity::TableSchema(), id);
    json::object record;
    const std::string record_id = dashboard.Text("tableData");
    // The record lives in a table named by the model's id, so it is looked up only when the model
    // row was really found.
    if (!model.Text("id").empty() && !record_id.empty()) {
      try {
        entity::Row found;
        if (db.FindByID(c, project, id, record_id, &found)) record = RecordDocOf(found);
      } catch (const std::exception& e) {
        logger::Debugf("查询画面所属表记录失败:%s", e.what());
      }
    }
    dashboard.SetRelated("table", std::move(model));
    // The entry is set even when no record was read, so a dashboard with a model always carries an
    // object here, possibly an empty one.
    dashboard.carried["tableData"] = std::move(record);
  }
  if (const std::string id = dashboard.Text("catalog"); !id.empty()) {
    dashboard.SetRelated("catalog", RelatedOrEmpty(db, c, project, entity::CatalogSchema(), id));
  }
  if (const std::string id = dashboard.Text("site"); !id.empty()) {
    entity::Row site = RelatedOrEmpty(db, c, project, entity::SiteSchema(), id);
    // The theme has to be attached before the site is moved into the dashboard. A failure of its
    // read is not caught, unlike that of the site.
    AttachTheme(db, c, project, site);
    dashboard.SetRelated("site", std::move(site));
  }
}

namespace {

// The related rows of a page, each kind read once: by id, and the records of node
// dashboards as documents by record id.
struct PageRelated {
  std::map<std::string, entity::Row, std::less<>> users, models, catalogs, sites;
  std::map<std::string, json::object, std::less<>> records;
};

// Reads what the sub-projections ask for of the page's `count` rows, whose columns
// `text(row, column)` gives.
template <class TextOf>
PageRelated ReadRelated(db::Client& db, const ctx::Context& c, std::string_view project, const ProjectionSplit& split,
                        size_t count, const TextOf& text) {
  std::vector<std::string> users, models, catalogs, sites;
  std::map<std::string, std::vector<std::string>, std::less<>> records;  // model id -> record ids
  for (size_t i = 0; i < count; ++i) {
    // An empty sub-projection means that the relation was not asked for; its id list stays empty,
    // and ReadKind returns without a query.
    if (!split.user.empty()) users.push_back(text(i, "user"));
    if (!split.catalog.empty()) catalogs.push_back(text(i, "catalog"));
    if (!split.site.empty()) sites.push_back(text(i, "site"));
    std::string model = text(i, "table");
    // Records are grouped by model, so a row without a model, or a page that does not ask for
    // "table", adds neither a model nor a record.
    if (split.table.empty() || model.empty()) continue;
    std::string record = split.record.empty() ? std::string() : text(i, "tableData");
    if (!record.empty()) records[model].push_back(std::move(record));
    // The model id is moved last, because the line above still uses it as a key.
    models.push_back(std::move(model));
  }
  PageRelated out;
  out.users = ReadKind(db, c, project, entity::UserSchema(), users,
                       [&] {
                         json::object p = split.user;
                         // The projection comes from the request and may name these columns, so
                         // they are removed before the read; the rows are stripped once more
                         // afterwards.
                         p.erase("password");
                         p.erase("oldPwdList");
                         return p;
                       }(),
                       frame::codes::kUsersUnread);
  for (auto& [id, u] : out.users) DropUserSecrets(u);
  out.models = ReadKind(db, c, project, entity::TableSchema(), models, split.table, frame::codes::kModelsUnread);
  // Each model has its own table of records, so this takes one query per model and not one per
  // dashboard.
  for (const auto& [model, ids] : records) {
    json::object projection = split.record;
    projection["id"] = 1;
    // A failed read costs only the records of that model: it is logged, and the other models and
    // the rest of the page go on.
    try {
      json::array list;
      for (const auto& id : Unique(ids)) list.emplace_back(id);
      db::QueryOption q;
      q.filter["id"] = std::move(list);
      q.project = std::move(projection);
      db::Holder h;
      db.FindFilter(c, project, model, std::move(q), &h);
      for (const auto& r : h.rows) {
        // The documents are found by record id, so a row whose id is not text is left out.
        if (const auto* id = std::get_if<std::string>(&r.Get("id"))) out.records[*id] = RecordDocOf(r);
      }
    } catch (const std::exception& e) {
      logger::Errorf("查询画面所属表记录失败:%s", e.what());
    }
  }
  out.catalogs =
      ReadKind(db, c, project, entity::CatalogSchema(), catalogs, split.catalog, frame::codes::kCatalogsUnread);
  out.sites = ReadKind(db, c, project, entity::SiteSchema(), sites, split.site, frame::codes::kSitesUnread);
  // Themes hang on the sites, so they can only be attached once the sites have been read.
  AttachThemes(db, c, project, out.sites);
  return out;
}

// The records are not handed over: AttachPage puts them on the rows themselves.
void MoveApart(PageRelated& related, PageRelations& apart) {
  apart["user"] = std::move(related.users);
  apart["table"] = std::move(related.models);
  apart["catalog"] = std::move(related.catalogs);
  apart["site"] = std::move(related.sites);
}

}  // namespace

void AttachPage(db::Client& db, const ctx::Context& c, std::string_view project, const ProjectionSplit& split,
                std::vector<entity::Row>& rows, PageRelations* apart) {
  PageRelated related = ReadRelated(db, c, project, split, rows.size(),
                                    [&](size_t i, std::string_view column) { return rows[i].Text(column); });
  const auto attach = [](entity::Row& row, std::string_view relation, const auto& index) {
    const std::string id = row.Text(relation);
    if (id.empty()) return;
    // A related row that was not found leaves the relation unset. The row is copied, as many
    // dashboards of a page can name the same one.
    if (auto it = index.find(id); it != index.end()) row.SetRelated(relation, it->second);
  };
  for (auto& row : rows) {
    // When the relations are kept apart, the rows hold only the ids, and the reader looks them up
    // in `apart`.
    if (apart == nullptr) {
      attach(row, "user", related.users);
      attach(row, "table", related.models);
      attach(row, "catalog", related.catalogs);
      attach(row, "site", related.sites);
    }
    // Records go onto the rows in both modes. A dashboard without one gets no "tableData" entry,
    // unlike in AttachOne.
    const std::string record = row.Text("tableData");
    if (auto it = related.records.find(record); !record.empty() && it != related.records.end()) {
      row.carried["tableData"] = it->second;
    }
  }
  // The move has to come last, since it empties the maps that the loop copies from.
  if (apart != nullptr) MoveApart(related, *apart);
}

void RelatedOfFlat(db::Client& db, const ctx::Context& c, std::string_view project, const ProjectionSplit& split,
                   const db::FlatRows& rows, PageRelations& apart) {
  const auto text = [&](size_t i, std::string_view column) {
    const size_t at = rows.Find(column);
    const std::string* t = at == std::string_view::npos ? nullptr : std::get_if<std::string>(&rows.At(i, at));
    // A column that was not selected, or holds something other than text, reads as empty, and
    // empty ids are dropped before any query.
    return t ? *t : std::string();
  };
  PageRelated related = ReadRelated(db, c, project, split, rows.size(), text);
  MoveApart(related, apart);
}

}  // namespace dashboard::store

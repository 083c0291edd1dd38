/*
 * Reads and writes the rows of sites and joins the dashboard and theme that a row names only by
 * id. A list query splits the projection into the site's own columns and those of each relation,
 * reads the page of sites, then fetches the related records by their distinct ids and attaches
 * them to the rows before these become documents. Writes fix the id and the creation time
 * themselves, whatever the document says. Delete also removes the dashboards of the site and what
 * hangs on them, in one transaction.
 */
#include "core/site/store.h"

#include <map>

#include "core/site/reads.h"
#include "lib/db/client.h"
#include "lib/db/find_in.h"
#include "lib/entity/kinds.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace site::store {

namespace {

// The first two codes tell which of Query's joins failed; the third covers everything inside
// Delete.
constexpr int64_t kDashboardsFailed = 120050014;
constexpr int64_t kThemesFailed = 120050022;
constexpr int64_t kDeleteFailed = 120020016;

const entity::Schema& Kind() { return entity::SiteSchema(); }

using kit::DistinctTexts;

// Splits the projection keys of one relation off the site's own: "dashboard" and
// "dashboard.<field>" read the column, and the related record gets "id", "name" and the field.
bool TakeRelation(const std::string& relation, const std::string& key, const json::value& value,
                  json::object& own, json::object& related) {
  // For the relation "theme", the key "theme.themeType" puts "theme" into own and id, name and
  // themeType into related. The dot belongs to the prefix, so a key such as "themes" is not taken.
  const std::string prefix = relation + ".";
  if (key != relation && key.rfind(prefix, 0) != 0) return false;
  own[relation] = 1;
  related["id"] = 1;
  related["name"] = 1;
  if (key != relation) related[key.substr(prefix.size())] = value;
  return true;
}


std::map<std::string, entity::Row, std::less<>> ById(std::vector<entity::Row> rows) {
  std::map<std::string, entity::Row, std::less<>> out;
  // emplace keeps the first row if an id came twice.
  for (auto& r : rows) out.emplace(r.Text("id"), std::move(r));
  return out;
}

// A theme that is gone, or was not read, as a theme named by the site's id of it.
entity::Row SubstituteTheme(const std::string& id) {
  // A site without a theme gets an empty record, not a theme with an empty name.
  if (id.empty()) return entity::Row();
  entity::Row theme = entity::ThemeSchema().NewRow();
  theme.Set("id", id);
  theme.Set("name", id);
  return theme;
}

json::array IdArray(const std::vector<std::string>& ids) {
  json::array out;
  for (const auto& id : ids) out.emplace_back(id);
  return out;
}

}  // namespace

Site::Site(std::shared_ptr<db::Client> db)
    : RecordTable(std::move(db), Kind(), kit::TableShape().List({"name"})) {}

std::optional<json::object> Site::Get(const ctx::Context& c, std::string_view project, std::string_view id) const {
  auto row = GetRow(c, project, id);
  if (!row) return std::nullopt;
  // An empty column means that the site names no dashboard, so there is no lookup and nothing is
  // attached. An id whose record is gone gets an empty row, so the bare id does not stand in for a
  // record.
  if (const std::string dashboard = row->Text("dashboard"); !dashboard.empty()) {
    row->SetRelated("dashboard", Related(c, project, entity::DashboardSchema(), dashboard).value_or(entity::Row()));
  }
  if (const std::string theme = row->Text("theme"); !theme.empty()) {
    row->SetRelated("theme", Related(c, project, entity::ThemeSchema(), theme).value_or(SubstituteTheme(theme)));
  }
  return ToDoc(*row);
}

kit::RecordPage Site::Query(const ctx::Context& c, std::string_view project, db::QueryOption option) const {
  json::object own, dashboards, themes;
  for (const auto& [k, v] : option.project) {
    const std::string key(k);
    // Each key goes to exactly one place: the second call runs only if the first did not take the
    // key, and what neither takes is a column of the site itself.
    if (!TakeRelation("dashboard", key, v, own, dashboards) && !TakeRelation("theme", key, v, own, themes)) {
      own[key] = v;
    }
  }
  // From here the option names plain columns only; a key like "theme.themeType" has become
  // "theme".
  option.project = std::move(own);
  kit::RowPage found = QueryRows(c, project, std::move(option));
  auto& rows = found.rows;

  // An empty projection means that the relation was not asked for, so its ids are not collected
  // even if the column was read.
  const auto dashboard_ids = dashboards.empty() ? std::vector<std::string>() : DistinctTexts(rows, "dashboard");
  const auto theme_ids = themes.empty() ? std::vector<std::string>() : DistinctTexts(rows, "theme");
  // With no id on either side the rows go out as they were read, without a substitute theme.
  if (!dashboard_ids.empty() || !theme_ids.empty()) {
    const auto found_dashboards =
        ById(Related(c, project, entity::DashboardSchema(), dashboard_ids, dashboards, kDashboardsFailed));
    const auto found_themes = ById(Related(c, project, entity::ThemeSchema(), theme_ids, themes, kThemesFailed));
    for (auto& row : rows) {
      // A dashboard that was not found leaves the row as it is, whereas Get attaches an empty
      // record.
      if (auto d = found_dashboards.find(row.Text("dashboard")); d != found_dashboards.end()) {
        row.SetRelated("dashboard", d->second);
      }
      const std::string theme = row.Text("theme");
      auto t = found_themes.find(theme);
      // Runs for every row once any join takes place. If only dashboards were asked for, the theme
      // text is empty and the substitute is an empty record.
      row.SetRelated("theme", t != found_themes.end() ? t->second : SubstituteTheme(theme));
    }
  }
  kit::RecordPage out{found.count, {}};
  out.docs.reserve(rows.size());
  for (const auto& row : rows) out.docs.push_back(ToDoc(row));
  return out;
}

void Site::Update(const ctx::Context& c, std::string_view project, std::string_view id,
                  const json::object& doc) const {
  entity::Row row = ToRow(doc);
  row.Set("id", std::string(id));
  // The empty value overrides a creation time in the document, and since an update writes only
  // columns with a value, the stored one stays.
  row.Set("createTime", entity::Value());
  UpdateRow(c, project, std::move(row));
}

void Site::Replace(const ctx::Context& c, std::string_view project, std::string_view id,
                   const json::object& doc) const {
  entity::Row row = ToRow(doc);
  row.Set("id", std::string(id));
  // The old row is read first because the replacement writes every column and would otherwise lose
  // the creation time. For an unknown id the value stays empty.
  const auto stored = GetRow(c, project, id);
  row.Set("createTime", stored ? stored->Get("createTime") : entity::Value());
  ReplaceRow(c, project, std::move(row));
}

void Site::Delete(const ctx::Context& c, std::string_view project, std::string_view id) const {
  const auto& dashboard = entity::DashboardSchema();
  const auto& links = entity::TableDashboard();
  const auto& focus = entity::DashboardStatusFocus();
  const std::string site_id(id);
  errors::WithCode(kDeleteFailed, [&] {
    // A project that never stored a dashboard gets the empty tables, so that the
    // transaction below reads and deletes in tables that are there.
    const db::TableSpec tables[] = {{dashboard.TableName(), &dashboard.Table()},
                                    {links.TableName(), &links.Table()},
                                    {focus.TableName(), &focus.Table()}};
    db().CreateTables(c, project, tables);
    db().Transaction([&](db::SimpleClient& tx) {
      // The dashboards are read inside the transaction, so one added meanwhile loses
      // its links and favourites with it.
      db::QueryOption q;
      q.filter = json::object{{"site", site_id}};
      q.project = json::object{{"id", 1}};
      db::Holder h;
      h.type = &dashboard.Table();
      tx.FindMany(c, project, dashboard.TableName(), std::move(q), &h);
      // The ids must be collected before the dashboards are deleted, because the links and
      // favourites know only a dashboardId and not the site.
      const auto ids = DistinctTexts(h.rows, "id");
      tx.DeleteByID(c, project, Kind().TableName(), site_id);
      db::QueryOption of_site;
      of_site.filter = json::object{{"site", site_id}};
      tx.DeleteFilter(c, project, dashboard.TableName(), std::move(of_site));
      // Without dashboards there is nothing to unlink, and the "$in" below never gets an empty
      // list. The return leaves only the transaction's function, so the deletes above still count.
      if (ids.empty()) return;
      for (const entity::Schema* kind : {&links, &focus}) {
        db::QueryOption of_dashboards;
        // For the dashboards d1 and d2 the filter is {"dashboardId":{"$in":["d1","d2"]}}, applied
        // first to the links and then to the favourites.
        of_dashboards.filter = json::object{{"dashboardId", json::object{{"$in", IdArray(ids)}}}};
        tx.DeleteFilter(c, project, kind->TableName(), std::move(of_dashboards));
      }
    });
  });
}

std::optional<entity::Row> Site::Related(const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                                         const std::string& id) const {
  entity::Row row;
  try {
    if (db().FindByID(c, project, kind.TableName(), id, &row, &kind.Table())) return row;
  } catch (const errors::ResponseError& e) {
    // Only "not found" is turned into none; any other failure is thrown on unchanged, so that an
    // unreadable table does not pass for a missing record.
    if (e.code() != errors::ErrNotFound.code()) throw;
  }
  return std::nullopt;
}

std::vector<entity::Row> Site::Related(const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                                       const std::vector<std::string>& ids, const json::object& projection,
                                       int64_t failure) const {
  // Whatever the lookup throws is reported under the caller's code, which tells a failed dashboard
  // read from a failed theme read.
  return errors::WithCode(failure, [&] {
    return db::FindIn(db(), c, project, kind.TableName(), kind.Table(), "id", ids, projection);
  });
}

std::shared_ptr<Site> NewSite(std::shared_ptr<db::Client> db) { return std::make_shared<Site>(std::move(db)); }

void CreateByTx(const ctx::Context& c, db::SimpleClient& tx, const std::string& project, const entity::Row& site) {
  // The record holds a copy of the row, so the caller's site is not changed by the insert.
  std::vector<db::Record> rows{{site, &Kind().Table()}};
  tx.Create(c, project, Kind().TableName(), &rows);
}

}  // namespace site::store

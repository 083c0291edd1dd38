// The run-time layouts of a model's tables, their migrations, and the reads of model rows
// through the model row layout.
#include "core/model/store/store_layouts.h"

#include <map>
#include <optional>
#include <vector>

#include "core/frame/errors.h"
#include "core/model/store/store_support.h"
#include "lib/db/client.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/json/fields.h"
#include "lib/log/logger.h"

namespace model::store {

namespace store_layout_detail {

using support::kTable;
using support::Where;

// The result is the key, next to the project, under which the layout caches file a model. An `id`
// that is missing or not a string becomes "", so definitions without one cannot be told apart by
// that key.
std::string ModelID(const json::object& definition) {
  const json::value* id = definition.if_contains("id");
  return id && id->is_string() ? std::string(id->get_string()) : std::string();
}

// The JSON form of a fixed kind's row as its document.
json::object DocumentOf(const entity::Schema& kind, const entity::Row& row) {
  return kind.Encode(kind.FromEntity(row));
}

// The row of a fixed kind by id; an empty row when it cannot be read. A blank id (a model
// filed in no catalog) names no row: it is not read.
entity::Row FindOrEmpty(db::Client& db, const ctx::Context& c, std::string_view project, const entity::Schema& kind,
                        const std::string& id) {
  // The read writes into this row, so it starts as a fresh one of its kind; the same value is the
  // answer for a blank id.
  entity::Row row = kind.NewRow();
  if (id.empty()) return row;
  try {
    db.FindByID(c, project, kind.TableName(), id, &row, &kind.Table());
  } catch (const std::exception&) {
    // A read that threw may have filled part of the row, so a fresh one replaces it. The failure
    // goes no further: a model whose creator cannot be read still loads, with an empty user
    // document.
    row = kind.NewRow();
  }
  return row;
}

}  // namespace store_layout_detail

using namespace store_layout_detail;
using json::TextAt;

// Both arguments are held by reference and must outlive this object.
Layouts::Layouts(db::Client& db, layout::LayoutCaches& caches) : db_(db), caches_(caches) {}

void Layouts::Migrate(std::string_view project, const std::string& table, const entity::TableDesc& layout) const {
  // A migration of its own: it must not end with the request that asked for it.
  db_.UpdateTable(ctx::Background(), project, table, layout);
}

void Layouts::MigrateExisting(std::string_view project, const std::string& table,
                              const entity::TableDesc& layout) const {
  db_.WidenExistingTable(project, table, layout);
}

void Layouts::DropRecordColumn(std::string_view project, const std::string& table, const std::string& column) const {
  db_.DropColumn(project, table, column);
}

void Layouts::MigrateOrDefer(std::string_view project, const std::string& table, const layout::Layout& layout,
                             Migrations* pending, int64_t code) const {
  // Both conditions must hold. With `pending` given but DDL that commits by itself, the table is
  // changed before this returns, `pending` stays as it was and `code` goes unused. A deferred
  // entry shares ownership of the layout, so a later cache replacement cannot free it before the
  // write runs it.
  if (pending != nullptr && db_.transactional_ddl()) {
    pending->push_back(Migration{table, layout, code});
    return;
  }
  Migrate(project, table, *layout);
}

// The lookup goes by model id, not by feature list: on a hit the builder does not run and the
// features in `definition` are not looked at. A changed list therefore reaches this layout through
// ChangeTableStructStruct, which replaces the entry.
layout::DynamicRow Layouts::GetTableEmptyStruct(std::string_view project, const json::object& definition) {
  bool hit = false;
  layout::Layout l = caches_.table.GetOrBuild(
      project, ModelID(definition),
      [&] { return layout::ModelRow(layout::Features(definition), db_.identifier_limit()); }, &hit);
  logger::Debugf(hit ? "struct TableSchema GetTableEmptyStruct cache: %+v" : "struct 1: %+v", l->name);
  // The row travels with the layout it was made from, since reading its columns back needs that
  // same layout.
  return layout::DynamicRow{l, entity::ZeroRow(*l)};
}

// Not cached because the feature list need not belong to one model. Relations::ReadWithFeatures
// passes the union of several models' features under the id "", and caching it would file
// unrelated unions under one key.
layout::Layout Layouts::GetTableEmptyStructList(std::string_view, const json::object& definition) const {
  return std::make_shared<const entity::TableDesc>(
      layout::ModelRow(layout::Features(definition), db_.identifier_limit()));
}

// `data` is rewritten on the way, so a caller that still needs the request as it came passes a
// copy.
layout::DynamicRow Layouts::GetTableStruct(std::string_view, json::object& data,
                                           const json::object& definition) const {
  return layout::RequestModelRow(data, definition, db_.identifier_limit());
}

void Layouts::ChangeTableStructStruct(std::string_view project, const json::object& definition,
                                      Migrations* pending, int64_t code) {
  // Replace rather than GetOrBuild: the definition may carry a new feature list under an id that
  // is already cached. The new layout is in the cache before the migration runs or is queued.
  layout::Layout l = caches_.table.Replace(project, ModelID(definition), [&] {
    return layout::ModelRow(layout::Features(definition), db_.identifier_limit());
  });
  logger::Debugf("struct 3: %+v", l->name);
  // Models share the one model table, so a feature's columns are added there and not in a table of
  // the model's own.
  MigrateOrDefer(project, std::string(kTable), l, pending, code);
}

layout::Layout Layouts::GetRecordLayout(std::string_view project, const json::object& definition) {
  return caches_.table_data.GetOrBuild(project, ModelID(definition),
                                        [&] { return layout::RecordTable(definition, db_.identifier_limit()); });
}

// The cache names are easy to mix up: `table_data` holds the record-table layouts, `table_record`
// these per-asset ones. Both use the same key, so an entry put in the wrong cache would be served
// as the other kind.
layout::Layout Layouts::AssetLayout(std::string_view project, const json::object& definition) {
  return caches_.table_record.GetOrBuild(project, ModelID(definition),
                                          [&] { return layout::AssetRecordTable(definition, db_.identifier_limit()); });
}

// Built as AssetLayout builds it but past the cache, so the answer follows the definition given
// and leaves the model's cached layout in place.
layout::Layout Layouts::FeatureAssetLayout(const json::object& definition) const {
  return std::make_shared<const entity::TableDesc>(layout::AssetRecordTable(definition, db_.identifier_limit()));
}

void Layouts::ChangeTableStruct(std::string_view project, const std::string& table,
                                const json::object& definition, Migrations* pending, int64_t code) {
  // The cache key comes from the definition, while `table` only names what to migrate. A call for
  // the archive copy thus replaces the model's entry with a layout built the same way.
  layout::Layout l = caches_.table_data.Replace(
      project, ModelID(definition), [&] { return layout::RecordTable(definition, db_.identifier_limit()); });
  logger::Debugf("struct table 结构: %+v", table);
  MigrateOrDefer(project, table, l, pending, code);
}

void Layouts::ChangeTableRecordStruct(std::string_view project, const std::string& table,
                                      const json::object& definition, Migrations* pending, int64_t code) {
  layout::Layout l = caches_.table_record.Replace(
      project, ModelID(definition), [&] { return layout::AssetRecordTable(definition, db_.identifier_limit()); });
  logger::Debugf("struct 3: %+v", table);
  MigrateOrDefer(project, table, l, pending, code);
}

void Layouts::MigrateRecordTable(std::string_view project, const std::string& table,
                                 const json::object& definition) const {
  Migrate(project, table, layout::RecordTable(definition, db_.identifier_limit()));
}

void Layouts::MigrateAcquisitionAssetTable(std::string_view project, const std::string& table,
                                           const json::object& definition) const {
  Migrate(project, table, layout::AcquisitionAssetRecordTable(definition, db_.identifier_limit()));
}

void Layouts::MigrateModelCollection(std::string_view project, const json::object& definition) const {
  Migrate(project, std::string(kTable), layout::ModelRow(layout::Features(definition), db_.identifier_limit()));
}

// Reads the row, then swaps the ids in `creator` and `catalog` for whole documents and adds the
// linked dashboards. Failures are treated differently: an unreadable creator or catalog becomes an
// empty document, while a failed dashboard read ends the call.
json::object Layouts::GetDynamic(const ctx::Context& c, std::string_view project, const std::string& id,
                                 const json::object& definition) {
  layout::DynamicRow r = GetTableEmptyStruct(project, definition);
  db_.FindByID(c, project, kTable, id, &r.row, r.layout.get());
  json::object doc = entity::RowToJson(*r.layout, r.row);
  if (const json::value* creator = doc.if_contains("creator"); creator && creator->is_string()) {
    const auto& users = entity::UserSchema();
    doc["creator"] = DocumentOf(users, FindOrEmpty(db_, c, project, users, std::string(creator->get_string())));
  }
  std::vector<std::string> dashboard_ids;
  for (const auto& link :
       support::ReadKind(db_, c, project, entity::TableDashboard(), Where("tableId", json::string(id)))) {
    dashboard_ids.push_back(link.Text("dashboardId"));
  }
  // Without links no `dashboard` value is set here. With links, the list follows the order of the
  // read and can be shorter than the ids, since a link whose dashboard is gone finds no row.
  if (!dashboard_ids.empty()) {
    const auto& dashboards = entity::DashboardSchema();
    std::vector<entity::Row> rows;
    rows = errors::WithCode(frame::codes::kDashboardsUnread, [&] {
      return support::ReadKind(db_, c, project, dashboards, Where("id", support::TextList(dashboard_ids)));
    });
    json::array list;
    for (const auto& row : rows) list.push_back(DocumentOf(dashboards, row));
    doc["dashboard"] = std::move(list);
  }
  if (const json::value* catalog = doc.if_contains("catalog"); catalog && catalog->is_string()) {
    const auto& catalogs = entity::CatalogSchema();
    doc["catalog"] = DocumentOf(catalogs, FindOrEmpty(db_, c, project, catalogs, std::string(catalog->get_string())));
  }
  return doc;
}

// Reads the rows first, collects the ids they refer to, then reads each joined kind and puts its
// documents in. `query` is changed for the caller too, and `docs` is assigned only at the end, so
// a failure leaves it untouched.
int64_t Layouts::QueryDynamic(const ctx::Context& c, std::string_view project, db::QueryOption& query,
                              const json::object& definition, std::vector<json::object>* docs) const {
  auto joins = support::SplitJoins(query.project, {"creator", "dashboard", "catalog"});
  // The dashboard links are looked up by row id, which the caller's projection may have left out.
  query.project["id"] = 1;
  layout::Layout l = GetTableEmptyStructList(project, definition);
  db::Holder h;
  // The holder gets a bare pointer, so `l` has to live as long as the holder is used.
  h.type = l.get();
  const int64_t count = db_.FindFilter(c, project, kTable, query, &h);
  std::vector<json::object> out;
  out.reserve(h.rows.size());
  for (const auto& row : h.rows) out.push_back(entity::RowToJson(*l, row));

  const auto& creator_projection = joins.Of("creator");
  const auto& dashboard_projection = joins.Of("dashboard");
  const auto& catalog_projection = joins.Of("catalog");
  std::vector<std::string> user_ids, dashboard_ids, catalog_ids;
  // Runs parallel to `out`: entry i holds the dashboard ids of document i.
  std::vector<std::vector<std::string>> own_dashboards(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const json::object& doc = out[i];
    if (creator_projection && doc.contains("creator")) support::AddOnce(user_ids, TextAt(doc, "creator"));
    if (dashboard_projection && doc.if_contains("id") && doc.at("id").is_string()) {
      // One link read per row, but a single dashboard read afterwards: 50 models cost 50 link
      // reads, and a dashboard shared by several of them is asked for once.
      std::vector<entity::Row> links;
      links = errors::WithCode(frame::codes::kLinksUnread, [&] {
        return support::ReadKind(db_, c, project, entity::TableDashboard(), Where("tableId", doc.at("id")));
      });
      for (const auto& link : links) {
        support::AddOnce(own_dashboards[i], link.Text("dashboardId"));
        support::AddOnce(dashboard_ids, link.Text("dashboardId"));
      }
    }
    if (catalog_projection && doc.if_contains("catalog") && doc.at("catalog").is_string()) {
      support::AddOnce(catalog_ids, TextAt(doc, "catalog"));
    }
  }

  // The joined documents by id, each kind read once for the whole list.
  const auto read_joined = [&](const entity::Schema& kind, const std::vector<std::string>& ids,
                               const std::optional<json::object>& projection, int64_t failure_code) {
    std::map<std::string, json::object> by_id;
    // This also guards `*projection` below: ids are collected only for a kind whose projection was
    // asked for, so a non-empty list means the projection is there.
    if (ids.empty()) return by_id;
    std::vector<entity::Row> rows;
    rows = errors::WithCode(failure_code, [&] {
      return support::ReadKind(db_, c, project, kind, Where("id", support::TextList(ids)), *projection);
    });
    for (const auto& row : rows) by_id[row.Text("id")] = DocumentOf(kind, row);
    return by_id;
  };
  const auto users = read_joined(entity::UserSchema(), user_ids, creator_projection, frame::codes::kCreatorsUnread);
  const auto dashboards =
      read_joined(entity::DashboardSchema(), dashboard_ids, dashboard_projection, frame::codes::kDashboardsUnread);
  const auto catalogs =
      read_joined(entity::CatalogSchema(), catalog_ids, catalog_projection, frame::codes::kCatalogsUnread);
  for (size_t i = 0; i < out.size(); ++i) {
    json::object& doc = out[i];
    // The lookup needs the id text still in the document, so it comes before the assignment. An id
    // with no row keeps its text, unlike in GetDynamic, where it turns into an empty document.
    if (auto it = users.find(TextAt(doc, "creator")); it != users.end()) doc["creator"] = it->second;
    // Tested by projection, not by what was found, so a model without links gets both keys as
    // well. With links d1 and d2 and only d1 readable, `dashboardIds` lists both and `dashboard`
    // holds the one document.
    if (dashboard_projection) {
      json::array linked;
      for (const auto& d : own_dashboards[i]) {
        if (auto it = dashboards.find(d); it != dashboards.end()) linked.push_back(it->second);
      }
      doc["dashboardIds"] = support::TextList(own_dashboards[i]);
      doc["dashboard"] = std::move(linked);
    }
    if (auto it = catalogs.find(TextAt(doc, "catalog")); it != catalogs.end()) doc["catalog"] = it->second;
  }
  *docs = std::move(out);
  return count;
}

}  // namespace model::store

// The model rows: the permitted ids, counts, lists and single reads; the pieces built.
#include "core/model/store/store.h"

#include <utility>

#include "core/frame/errors.h"
#include "core/model/store/store_kinds.h"
#include "core/model/store/store_relations.h"
#include "core/model/store/store_removal.h"
#include "core/model/store/store_support.h"
#include "core/model/store/store_unique_fields.h"
#include "core/model/store/store_writes.h"
#include "lib/db/client.h"
#include "lib/db/store_helpers.h"
#include "lib/entity/to_string.h"
#include "lib/errors/steps.h"

namespace model::store {

namespace store_detail {

using support::kTable;
using support::Where;

}  // namespace store_detail

using namespace store_detail;

// The parts that do the store's work, built together over one client. `layouts` has to stay
// declared before `unique_fields`, which is constructed from it, because members are initialised
// in declaration order.
struct TableSchema::Pieces {
  Pieces(db::Client& db, layout::LayoutCaches& caches, const TableSchema& face)
      : layouts(db, caches), relations(db, face), writes(db), kinds(db), removal(db), unique_fields(db, layouts) {}

  Layouts layouts;
  Relations relations;
  RowWrites writes;
  FieldKinds kinds;
  LinkRemoval removal;
  UniqueFields unique_fields;
};

// `pieces_` is built from `*db_` and `*caches_`, so the class must declare it after both. `*this`
// is still under construction when it reaches Relations.
TableSchema::TableSchema(std::shared_ptr<db::Client> db, std::shared_ptr<layout::LayoutCaches> caches)
    : db_(std::move(db)), caches_(std::move(caches)), pieces_(std::make_unique<Pieces>(*db_, *caches_, *this)) {}

// Defined here because destroying `pieces_` needs the complete type of Pieces, which exists only
// in this source file.
TableSchema::~TableSchema() = default;

Layouts& TableSchema::layouts() const { return pieces_->layouts; }
const Relations& TableSchema::relations() const { return pieces_->relations; }
RowWrites& TableSchema::writes() const { return pieces_->writes; }
const FieldKinds& TableSchema::kinds() const { return pieces_->kinds; }
LinkRemoval& TableSchema::removal() const { return pieces_->removal; }
const UniqueFields& TableSchema::unique_fields() const { return pieces_->unique_fields; }

json::object TableSchema::GetDynamic(const ctx::Context& c, std::string_view project, const std::string& id,
                                     const json::object& definition) {
  return pieces_->layouts.GetDynamic(c, project, id, definition);
}

int64_t TableSchema::QueryDynamic(const ctx::Context& c, std::string_view project, db::QueryOption& query,
                                  const json::object& definition, std::vector<json::object>* docs) const {
  return pieces_->layouts.QueryDynamic(c, project, query, definition, docs);
}

std::vector<json::object> TableSchema::GetDeptTypeTable(const ctx::Context& c, std::string_view project) const {
  return pieces_->relations.GetDeptTypeTable(c, project);
}

entity::IdentifierLimit TableSchema::ColumnLimit() const { return db_->identifier_limit(); }

bool TableSchema::TransactionalDDL() const { return db_->transactional_ddl(); }

// Returns the ids of the models the user created, followed by the permitted ones not yet listed.
// Permitted ids are looked up in the table, so those without a row drop out: with own models a and
// b and permitted b, c and x, where x has no row, the result is a, b, c.
std::vector<std::string> TableSchema::GetFilterIDs(const ctx::Context& c, std::string_view project,
                                                   const std::string& user_id, const json::object& login_info) const {
  std::vector<std::string> permitted;
  // A missing or non-array permission list grants nothing extra; the user's own models are still
  // returned.
  if (const json::value* p = login_info.if_contains("tableFilterPermission"); p && p->is_array()) {
    for (const auto& v : p->get_array()) permitted.push_back(entity::ToString(v));
  }
  const auto& kind = entity::TableSchema();
  std::vector<std::string> out;
  for (const auto& row : support::ReadKind(*db_, c, project, kind, Where("creator", json::string(user_id)))) {
    out.push_back(row.Text("id"));
  }
  if (!permitted.empty()) {
    for (const auto& row : support::ReadKind(*db_, c, project, kind, Where("id", support::TextList(permitted)))) {
      support::AddOnce(out, row.Text("id"));
    }
  }
  return out;
}

int64_t TableSchema::Count(const ctx::Context& c, std::string_view project, db::QueryOption query) const {
  return db_->Count(c, project, kTable, std::move(query), &entity::TableSchema().Table());
}

// Reads the matching models and attaches the requested creators and catalogs. The caller's query
// is modified on the way, and `rows` is assigned only at the end, so a join that throws leaves it
// untouched.
int64_t TableSchema::Query(const ctx::Context& c, std::string_view project, db::QueryOption& query,
                           std::vector<entity::Row>* rows) const {
  // The joins are split off before `id` and `title` are forced into the projection for the read of
  // the model rows.
  auto joins = support::SplitJoins(query.project, {"creator", "catalog"});
  query.project["id"] = 1;
  query.project["title"] = 1;
  db::Holder h;
  h.type = &entity::TableSchema().Table();
  const int64_t count = db_->FindFilter(c, project, kTable, query, &h);

  // Each join: the ids the rows name, their rows read at once, attached by id.
  struct Join {
    const char* name;
    const entity::Schema& kind;
    int64_t failure_code;
  };
  const Join join_kinds[] = {{"creator", entity::UserSchema(), frame::codes::kCreatorsUnread},
                             {"catalog", entity::CatalogSchema(), frame::codes::kCatalogsUnread}};
  // One read serves a whole join: three models created by u1, u1 and u2 lead to a single lookup of
  // u1 and u2. A join that was not requested, or for which no row names an id, costs no read.
  for (const auto& j : join_kinds) {
    const auto& projection = joins.Of(j.name);
    if (!projection) continue;
    std::vector<std::string> ids;
    for (const auto& row : h.rows) {
      if (!row.Text(j.name).empty()) support::AddOnce(ids, row.Text(j.name));
    }
    if (ids.empty()) continue;
    std::vector<entity::Row> found;
    found = errors::WithCode(j.failure_code, [&] {
      return support::ReadKind(*db_, c, project, j.kind, Where("id", support::TextList(ids)), *projection);
    });
    for (auto& row : h.rows) {
      for (const auto& f : found) {
        // The related row is copied, not moved, since several models may name the same one. A
        // model whose id finds no match gets nothing attached.
        if (f.Text("id") == row.Text(j.name)) row.SetRelated(j.name, f);
      }
    }
  }
  *rows = std::move(h.rows);
  return count;
}

// Reads one model with its creator, dashboards and catalog. When the lookup finds no row, the
// result is an empty row of the kind instead of an error, so callers have to check for it.
entity::Row TableSchema::Get(const ctx::Context& c, std::string_view project, const std::string& id) const {
  entity::Row row;
  const auto& kind = entity::TableSchema();
  if (!db_->FindByID(c, project, kTable, id, &row, &kind.Table())) return kind.NewRow();
  // A creator or catalog that cannot be read leaves the model readable.
  const auto attach = [&](const char* relation, const entity::Schema& related) {
    const std::string related_id = row.Text(relation);
    // Without an id nothing is attached, whereas a failed lookup attaches an empty row.
    if (related_id.empty()) return;
    entity::Row found = related.NewRow();
    try {
      db_->FindByID(c, project, related.TableName(), related_id, &found, &related.Table());
    } catch (const std::exception&) {
      // Starts again from a fresh row, so that nothing half filled by the failed read is attached.
      found = related.NewRow();
    }
    row.SetRelated(relation, std::move(found));
  };
  attach("creator", entity::UserSchema());
  std::vector<std::string> dashboard_ids;
  // Dashboards are reached through link rows, so two reads are needed. Unlike a creator or
  // catalog, a failure in either one is not swallowed and fails the whole call.
  for (const auto& link : support::ReadKind(*db_, c, project, entity::TableDashboard(), Where("tableId", json::string(id)))) {
    dashboard_ids.push_back(link.Text("dashboardId"));
  }
  json::array ids_doc = support::TextList(dashboard_ids);
  // Copied here because the filter below moves `ids_doc` away. The list is set even when empty,
  // while the related dashboards are added only if there are ids.
  row.carried["dashboardIds"] = ids_doc;
  if (!dashboard_ids.empty()) {
    errors::WithCode(frame::codes::kDashboardsUnread, [&] {
      row.related["dashboard"] =
          support::ReadKind(*db_, c, project, entity::DashboardSchema(), Where("id", std::move(ids_doc)));
    });
  }
  attach("catalog", entity::CatalogSchema());
  return row;
}

}  // namespace model::store

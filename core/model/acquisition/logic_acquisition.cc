// The model writes of the in-process data acquisition: creation and deletion of a model
// with its tables and links, without change log or relate messages.
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/errors.h"
#include "core/model/store/layout.h"
#include "core/model/logic_impl.h"
#include "core/model/events/logic_events.h"
#include "core/model/write/logic_write.h"
#include "core/model/store/store.h"
#include "core/role/face/role_edits.h"
#include "core/user/errors.h"
#include "lib/cache/change_notices.h"
#include "lib/cache/table_cache.h"
#include "lib/crypto/random_id.h"
#include "lib/db/client.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/format/sprintf.h"
#include "lib/log/logger.h"
#include "lib/util/loose_values.h"

namespace model::logic {

namespace acquisition_writes {

using write_flow::TextAt;

// The links of a `dashboard` list (an empty one too) replace the model's links.
void WriteDashboardLinks(db::SimpleClient& tx, const ctx::Context& c, std::string_view project,
                         const std::string& id, const json::array& list) {
  // The old links go before the new list is read, so an empty list clears them. The one caller
  // runs this inside its transaction: a bad entry that throws further down also undoes this
  // deletion.
  db::QueryOption q;
  q.filter = json::object{{"tableId", id}};
  tx.DeleteFilter(c, project, "table_dashboard", std::move(q));
  std::vector<db::Record> links;
  for (const auto& entry : list) {
    // Three shapes end in the same 400: an entry that is no object, an object without "id", and an
    // "id" that is not text or is blank. [{"name": "x"}] is refused, [{"id": "d1"}] gives one
    // link.
    const json::value* dashboard = entry.is_object() ? entry.get_object().if_contains("id") : nullptr;
    if (!dashboard || !dashboard->is_string() || dashboard->get_string().empty()) {
      throw errors::NewResponse(400, user::codes::kBlankDeptID, nullptr, "");
    }
    entity::Row link = entity::TableDashboard().NewRow();
    link.Set("tableId", id);
    link.Set("dashboardId", std::string(dashboard->get_string()));
    links.push_back(db::Record{std::move(link), &entity::TableDashboard().Table()});
  }
  if (!links.empty()) tx.Create(c, project, "table_dashboard", &links);
}

// Equality on one column. AcquisitionDelete uses it both to read links and to delete by model or
// by dashboard.
db::QueryOption Where(std::string_view column, const std::string& value) {
  db::QueryOption q;
  q.filter = json::object{{column, value}};
  return q;
}

// A pattern that matches the text itself, whatever characters it holds.
std::string Literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    // Each pattern character gets a backslash in front: "a.b" becomes "a\.b" and no longer matches
    // "axb".
    if (std::string_view(R"(\^$.|?*+()[]{}/)").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// The holder takes the kind's table description into FindMany and brings the rows back, which are
// then moved out instead of copied.
std::vector<entity::Row> Read(db::SimpleClient& db, const ctx::Context& c, std::string_view project,
                              const entity::Schema& kind, db::QueryOption q) {
  db::Holder h;
  h.type = &kind.Table();
  db.FindMany(c, project, kind.TableName(), std::move(q), &h);
  return std::move(h.rows);
}

// Entries naming the model (the id itself or "id.rest") leave a permission list.
json::array WithoutModel(const json::array& entries, const std::string& id) {
  json::array kept;
  for (const auto& entry : entries) {
    if (entry.is_string()) {
      const std::string text(entry.get_string());
      // Without a dot `find` gives npos and `substr` keeps the whole text, so one comparison
      // covers both forms. For id "m1", "m1" and "m1.view" go, while "m10.view" stays because its
      // first part is "m10".
      if (text.substr(0, text.find('.')) == id) continue;
    }
    kept.push_back(entry);
  }
  return kept;
}

// Stricter than WithoutModel: just the bare id counts, so a list holding "m1.view" alone does not
// name "m1". AcquisitionDelete picks the roles to update with this test and leaves such a role as
// it is.
bool Names(const json::array& entries, const std::string& id) {
  for (const auto& entry : entries) {
    if (entry.is_string() && entry.get_string() == id) return true;
  }
  return false;
}

// Works on its own copy of the document, which is normalised first and then drives the id check,
// the migrations, the row and the links. The migrations run ahead of the transaction, so a failure
// inside the transaction rolls back rows but leaves the tables already made.
void AcquisitionCreate(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project, json::object doc) {
  entity::TableSchema().ToEntity(doc);
  std::string id = TextAt(doc, "id");
  if (id.empty()) {
    id = crypto::NewObjectID();
    // Written back because the migrations and the row layout below read the id from the document
    // too.
    doc["id"] = id;
  }
  // Replaces whatever creator the caller sent. The two calls after it bring references down to
  // plain ids: a catalog {"id": "c1"} is stored as "c1".
  doc["creator"] = settings.root_user;
  util::loose::FormatObjectToIDListMap(&doc, "creator", "id");
  util::loose::FormatObjectToIDListMap(&doc, "catalog", "id");
  // The same id rules as every model write: no model may take a table of the service.
  store::TableSchema& store = *deps.store;
  // Must stay ahead of the migrations, so that a refused id throws before a table is created or
  // altered.
  store.CheckID(c, project, id, "");

  errors::WithCode(model::codes::kRecordTableMigration, [&] { store.MigrateRecordTable(project, id, doc); });
  // The presence of the key decides, not the content of the list. Without it the shared per-asset
  // table is left as it is.
  if (doc.contains("function")) {
    errors::WithCode(model::codes::kAssetTableMigration,
                     [&] { store.MigrateAcquisitionAssetTable(project, "table_record", doc); });
  }
  errors::WithCode(model::codes::kModelTableMigration, [&] { store.MigrateModelCollection(project, doc); });
  // A copy goes in as the row data, so that the document itself stays intact for the relations and
  // the dashboard list read below.
  json::object row_data = doc;
  layout::DynamicRow row =
      errors::WithCode(model::codes::kRowLayoutFailed, [&] { return store.GetTableStruct(project, row_data, doc); });
  const auto relations = store::TableSchema::GetTableRelations(doc);

  // The wrapper sits outside the transaction, so a refusal thrown inside first rolls back and then
  // reaches the caller as the cause beneath kWriteFailed.
  errors::WithCode(errors::codes::kWriteFailed, [&] {
    deps.db->Transaction([&](db::SimpleClient& tx) {
      // The record holds a bare pointer to the layout that `row` keeps, so `row` has to outlive
      // the transaction.
      std::vector<db::Record> rows{db::Record{row.row, row.layout.get()}};
      tx.Create(c, project, "table", &rows);
      if (const json::value* list = doc.if_contains("dashboard"); list && list->is_array()) {
        WriteDashboardLinks(tx, c, project, id, list->get_array());
      }
      if (!relations.empty()) {
        std::vector<db::Record> links;
        for (const auto& r : relations) links.push_back(db::Record{r, &entity::TableRelations().Table()});
        tx.Create(c, project, "table_relations", &links);
      }
    });
  });
  // A write that asked for the id before it existed may have kept its absence.
  announceModelChange(deps, c, project, id);
}


// Checks and reads come first, then one transaction for the rows, then the announcements and the
// role entries. The model's own record table is not dropped.
void AcquisitionDelete(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project, const std::string& id) {
  if (deps.store->Get(c, project, id).Text("id").empty()) throw errors::ErrNotFound;
  std::vector<std::string> dashboards;
  // Collected before the transaction, which deletes these very link rows and would leave nothing
  // to tell which dashboards to remove.
  for (const auto& link : Read(*deps.db, c, project, entity::TableDashboard(), Where("tableId", id))) {
    dashboards.push_back(link.Text("dashboardId"));
  }

  // Shared by the transaction and the role changes, so a failure in either reaches the caller
  // under the same code.
  const auto step = [&](const std::function<void()>& f) {
    errors::WithCode(errors::codes::kWriteFailed, [&] {
      f();
    });
  };
  step([&] {
    deps.db->Transaction([&](db::SimpleClient& tx) {
      tx.DeleteByID(c, project, "table", id);
      tx.DeleteFilter(c, project, "table_dashboard", Where("tableId", id));
      tx.DeleteFilter(c, project, "table_relations", Where("tableId", id));
      tx.DeleteFilter(c, project, "table_record", Where("tableInfo", id));
      for (const auto& dashboard_id : dashboards) {
        entity::Row dashboard = entity::DashboardSchema().NewRow();
        // A link whose dashboard row is missing throws here and undoes the whole deletion, the
        // model row included.
        if (!tx.Find(c, project, "dashboard", dashboard_id, &dashboard, &entity::DashboardSchema().Table())) {
          throw errors::ErrNotFound;
        }
        // The model the dashboard belongs to, whose id is also the name of its record table. If it
        // can't be read, the failure is logged, `owner` is cleared and the deletion goes on
        // without touching that table.
        std::string owner = dashboard.Text("table");
        if (!owner.empty()) {
          try {
            owner = deps.store->Get(c, project, owner).Text("id");
          } catch (const std::exception& e) {
            logger::Errorf("获取表(%s)详情失败:%s", owner, std::string(e.what()));
            owner.clear();
          }
        }
        tx.DeleteByID(c, project, "dashboard", dashboard_id);
        db::QueryOption refers;
        // The home dashboard is matched as stored text. For "d1" the pattern is "did":"d1" with
        // its quotes, and the closing quote keeps "d10" from matching.
        refers.filter = json::object{
            {"dashboard", json::object{{"$regex", format::Sprintf(R"("did":"%s")", Literal(dashboard_id))}}}};
        std::vector<std::pair<std::string, const entity::TableDesc*>> tables = {
            {"role", &entity::RoleSchema().Table()}, {"user", &entity::UserSchema().Table()}};
        // A model's record table has no fixed description to pass along, hence the null type.
        if (!owner.empty()) tables.emplace_back(owner, nullptr);
        for (const auto& [table, type] : tables) {
          db::Record reset;
          // The reference is blanked, not removed: the column still holds a document with "did".
          reset.row.Set("dashboard", std::string(R"({"did":""})"));
          reset.type = type;
          tx.UpdateMany(c, project, table, refers, reset);
        }
        // Links of other models to the same dashboard go as well, since its row no longer exists.
        tx.DeleteFilter(c, project, "table_dashboard", Where("dashboardId", dashboard_id));
      }
    });
  });
  // The users whose home dashboard went are read again on every instance.
  if (!dashboards.empty()) cache::AnnounceChange(deps.redis.get(), deps.notices.get(), project, cache::kUserKind, "");

  // The role entries go after the commit, through the role logic's own connection: inside
  // the transaction it would wait on the rows the dashboard reset holds.
  if (deps.role_edits) {
    step([&] {
      db::QueryOption q;
      for (const auto& column : entity::RoleSchema().Table().columns) q.project[column.name] = 1;
      std::vector<json::object> roles;
      deps.role_edits->Query(c, project, settings.root_user, std::move(q), &roles);
      for (const auto& role : roles) {
        const json::value* entries = role.if_contains("permission");
        const json::value* role_id = role.if_contains("id");
        // Roles that don't name the model are skipped before any write, so they cause no update.
        if (!entries || !entries->is_array() || !Names(entries->get_array(), id)) continue;
        if (!role_id || !role_id->is_string() || role_id->get_string().empty()) continue;
        // Sends the permission list alone, as the root user; the role's other fields are not part
        // of the update.
        deps.role_edits->Update(c, project, "", "service", std::string(role_id->get_string()),
                              settings.root_user, json::object{{"permission", WithoutModel(entries->get_array(), id)}});
      }
    });
  }
  announceModelChange(deps, c, project, id);  // drops the cached definition too
}


}  // namespace acquisition_writes

void TableSchema::AcquisitionCreate(const ctx::Context& c, const std::string& project, json::object doc) {
  acquisition_writes::AcquisitionCreate(settings_, deps_, c, project, std::move(doc));
}

void TableSchema::AcquisitionDelete(const ctx::Context& c, const std::string& project, const std::string& id) {
  acquisition_writes::AcquisitionDelete(settings_, deps_, c, project, id);
}

}  // namespace model::logic

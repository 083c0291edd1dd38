// The model writes of the in-process data acquisition: creation and deletion of a model
// with its tables and links, without change log or relate messages.
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/model/acquisition/acquisition_writes.h"

#include "core/dashboard/reads.h"
#include "core/model/errors.h"
#include "core/model/store/layout.h"
#include "core/model/logic_impl.h"
#include "core/model/events/logic_events.h"
#include "core/model/write/dashboard_links.h"
#include "core/model/write/logic_write.h"
#include "core/model/store/store.h"
#include "core/model/store/store_relations.h"
#include "core/model/store/store_writes.h"
#include "core/record/reads.h"
#include "core/role/face/role_edits.h"
#include "core/role/reads.h"
#include "core/user/errors.h"
#include "core/table_record/reads.h"
#include "core/user/reads.h"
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

// A pattern that matches the text itself, whatever characters it holds.
std::string Literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (std::string_view(R"(\^$.|?*+()[]{}/)").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// Entries naming the model (the id itself or "id.rest") leave a permission list.
json::array WithoutModel(const json::array& entries, const std::string& id) {
  json::array kept;
  for (const auto& entry : entries) {
    if (entry.is_string()) {
      const std::string text(entry.get_string());
      if (text.substr(0, text.find('.')) == id) continue;
    }
    kept.push_back(entry);
  }
  return kept;
}

bool Names(const json::array& entries, const std::string& id) {
  for (const auto& entry : entries) {
    if (entry.is_string() && entry.get_string() == id) return true;
  }
  return false;
}

void AcquisitionCreate(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project, json::object doc) {
  entity::TableSchema().ToEntity(doc);
  std::string id = TextAt(doc, "id");
  if (id.empty()) {
    id = crypto::NewObjectID();
    doc["id"] = id;
  }
  doc["creator"] = settings.root_user;
  util::loose::FormatObjectToIDListMap(&doc, "creator", "id");
  util::loose::FormatObjectToIDListMap(&doc, "catalog", "id");
  // The same id rules as every model write: no model may take a table of the service.
  store::TableSchema& store = *deps.store;
  store.writes().CheckID(c, project, id, "");

  errors::WithCode(model::codes::kRecordTableMigration, [&] { store.layouts().MigrateRecordTable(project, id, doc); });
  if (doc.contains("function")) {
    errors::WithCode(model::codes::kAssetTableMigration,
                     [&] { store.layouts().MigrateAcquisitionAssetTable(project, "table_record", doc); });
  }
  errors::WithCode(model::codes::kModelTableMigration, [&] { store.layouts().MigrateModelCollection(project, doc); });
  json::object row_data = doc;
  layout::DynamicRow row = errors::WithCode(model::codes::kRowLayoutFailed,
                                            [&] { return store.layouts().GetTableStruct(project, row_data, doc); });
  const auto relations = store::Relations::GetTableRelations(doc);

  errors::WithCode(errors::codes::kWriteFailed, [&] {
    deps.db->Transaction([&](db::SimpleClient& tx) {
      store::RowWrites::CreateByTx(c, tx, project, row, relations, [&](db::SimpleClient& links) {
        const json::value* list = doc.if_contains("dashboard");
        if (!list || !list->is_array()) return;
        const auto ids = LinkedDashboardIDs(
            list->get_array(), [] { return errors::NewResponse(400, user::codes::kBlankDeptID, nullptr, ""); });
        dashboard::store::ReplaceModelLinksByTx(c, links, project, id, ids);
      });
    });
  });
  // A write that asked for the id before it existed may have kept its absence.
  announceModelChange(deps, c, project, id);
}


void AcquisitionDelete(const Settings& settings, const Deps& deps, const ctx::Context& c, const std::string& project, const std::string& id) {
  if (deps.store->Get(c, project, id).Text("id").empty()) throw errors::ErrNotFound;
  const std::vector<std::string> dashboards = deps.store->relations().LinkedDashboards(c, project, id);

  const auto step = [&](const std::function<void()>& f) {
    errors::WithCode(errors::codes::kWriteFailed, [&] {
      f();
    });
  };
  step([&] {
    deps.db->Transaction([&](db::SimpleClient& tx) {
      store::RowWrites::DeleteByTx(c, tx, project, id);
      table_record::store::DeleteModelRowsByTx(c, tx, project, id);
      dashboard::store::DeleteModelLinksByTx(c, tx, project, id);
      for (const auto& dashboard_id : dashboards) {
        const auto dashboard = dashboard::store::FindDashboardByTx(c, tx, project, dashboard_id);
        if (!dashboard) throw errors::ErrNotFound;
        std::string owner = dashboard->Text("table");
        if (!owner.empty()) {
          try {
            owner = deps.store->Get(c, project, owner).Text("id");
          } catch (const std::exception& e) {
            logger::Errorf("获取表(%s)详情失败:%s", owner, std::string(e.what()));
            owner.clear();
          }
        }
        // The home dashboards that named it, of roles, users and the records of its model.
        db::QueryOption homes;
        homes.filter = json::object{
            {"dashboard", json::object{{"$regex", format::Sprintf(R"("did":"%s")", Literal(dashboard_id))}}}};
        role::store::ResetHomeDashboardsByTx(c, tx, project, homes);
        user::store::ResetHomeDashboardsByTx(c, tx, project, homes);
        if (!owner.empty()) record::store::ResetHomeDashboardsByTx(c, tx, project, owner, homes);
        dashboard::store::DeleteLinkedDashboardByTx(c, tx, project, dashboard_id);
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
        if (!entries || !entries->is_array() || !Names(entries->get_array(), id)) continue;
        if (!role_id || !role_id->is_string() || role_id->get_string().empty()) continue;
        deps.role_edits->Update(c, project, "", "service", std::string(role_id->get_string()),
                              settings.root_user, json::object{{"permission", WithoutModel(entries->get_array(), id)}});
      }
    });
  }
  announceModelChange(deps, c, project, id);  // drops the cached definition too
}


}  // namespace acquisition_writes

AcquisitionWrites::AcquisitionWrites(const Settings& settings, const Deps& deps) : settings_(settings), deps_(deps) {}

void AcquisitionWrites::AcquisitionCreate(const ctx::Context& c, const std::string& project, json::object doc) {
  acquisition_writes::AcquisitionCreate(settings_, deps_, c, project, std::move(doc));
}

void AcquisitionWrites::AcquisitionDelete(const ctx::Context& c, const std::string& project, const std::string& id) {
  acquisition_writes::AcquisitionDelete(settings_, deps_, c, project, id);
}

}  // namespace model::logic

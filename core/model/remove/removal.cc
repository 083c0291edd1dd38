// The id change and the deletion of a model: everything that names the model by id goes
// with it (links, dashboards, role permission entries, the device model's system
// variable, the record table; on deletion also the grants of department records).
//
// Dashboards and roles are changed through their own domains, on connections of their
// own, so they run outside the link transaction and never wait on it: the dashboards
// before it opens (a refused one leaves the model as it was), the role entries once the
// model is gone.
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/dashboard/logic.h"
#include "core/dashboard/reads.h"
#include "core/model/errors.h"
#include "core/model/logic_impl.h"
#include "core/model/remove/removal.h"
#include "core/model/write/writes.h"
#include "core/model/events/logic_events.h"
#include "core/model/store/layout.h"
#include "core/model/store/store.h"
#include "core/model/store/store_writes.h"
#include "core/model/store/store_removal.h"
#include "core/record/reads.h"
#include "core/role/face/role_edits.h"
#include "core/table_record/reads.h"
#include "lib/cache/table_cache.h"
#include "lib/entity/kinds.h"
#include "lib/errors/codes.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"
#include "lib/log/logger.h"
#include "lib/json/fields.h"

namespace model::logic {

namespace remove_detail {

// The first of "device" and "dataAuth" in the feature list; empty when neither is there.
std::string LeadingKind(const json::object& doc) {
  const json::value* list = doc.if_contains("function");
  if (!list || !list->is_array()) return {};
  for (const auto& f : list->get_array()) {
    if (f.is_string() && (f.get_string() == "device" || f.get_string() == "dataAuth")) return std::string(f.get_string());
  }
  return {};
}

// The same error naming the offending field.
errors::ResponseError WithField(const errors::ResponseError& e, std::string field) {
  auto f = e.fields();
  f.field = std::move(field);
  return errors::ResponseError(std::move(f));
}

// The stored model as its document; an id that names no model is not found.
json::object ReadModel(const store::TableSchema& store, const ctx::Context& c, const std::string& project,
                       const std::string& id) {
  entity::Row row = store.Get(c, project, id);
  if (row.Text("id").empty()) throw errors::ErrNotFound;
  return entity::TableSchema().FromEntity(row);
}

// A model's permission entries: the id alone, or the id followed by "." and more.
bool NamesModel(std::string_view entry, std::string_view id) {
  return entry.substr(0, entry.find('.')) == id;
}

// Each role that holds the bare model id loses every entry of the model, the others kept
// in order. Roles are read and written as the root user.
void RemoveRoleEntries(role::logic::RoleEdits& roles, const ctx::Context& c, const std::string& project,
                       const std::string& root_user, const std::string& id) {
  db::QueryOption all;
  for (const auto& column : entity::RoleSchema().Table().columns) all.project[column.name] = 1;
  std::vector<json::object> found;
  roles.Query(c, project, root_user, std::move(all), &found);
  for (const auto& role : found) {
    const json::value* list = role.if_contains("permission");
    if (!list || !list->is_array()) continue;
    bool holds_id = false;
    for (const auto& e : list->get_array()) holds_id = holds_id || (e.is_string() && e.get_string() == id);
    const std::string role_id = json::TextAt(role, "id");
    if (!holds_id || role_id.empty()) continue;
    json::array kept;
    for (const auto& e : list->get_array()) {
      if (!e.is_string() || !NamesModel(e.get_string(), id)) kept.push_back(e);
    }
    roles.Update(c, project, "", "service", role_id, root_user, json::object{{"permission", std::move(kept)}});
  }
}

// The linked dashboards, deleted before the link transaction opens; a failure leaves the
// model as it was but the dashboards deleted before it (120020016).
void RemoveDashboards(const Deps& deps, const ctx::Context& c, const std::string& project, const json::object& doc,
                      const std::string& acting_user) {
  if (!deps.dashboards) return;
  const json::value* list = doc.if_contains("dashboard");
  if (!list || !list->is_array()) return;
  const dashboard::logic::Caller acting{acting_user, "", "service"};
  errors::WithCode(errors::codes::kWriteFailed, [&] {
    for (const auto& d : list->get_array()) {
      if (!d.is_object()) continue;
      const std::string dashboard_id = json::TextAt(d.get_object(), "id");
      if (!dashboard_id.empty()) deps.dashboards->Delete(c, project, acting, dashboard_id);
    }
  });
}

// The role entries, changed once the model is gone; a failure fails the call (120020016).
void RemoveRoles(const Deps& deps, const Settings& settings, const ctx::Context& c, const std::string& project,
                 const std::string& id) {
  if (!deps.role_edits) return;
  errors::WithCode(errors::codes::kWriteFailed, [&] {
    RemoveRoleEntries(*deps.role_edits, c, project, settings.root_user, id);
  });
}

// Every instance forgets the model's layouts and definition; the reference subscribers
// drop what they keep for it.
void ForgetModel(const Deps& deps, const ctx::Context& c, const std::string& project, const std::string& id) {
  announceModelChange(deps, c, project, id);  // drops the cached definition too
  sendRelateDelete(deps, c, project, id);
}

// The department-type models the model's "array" fields relate to ("relate" "id").
std::set<std::string> ReferredDeptModels(const json::object& doc, const std::set<std::string>& dept_models) {
  std::set<std::string> out;
  const json::value* schema = doc.if_contains("schema");
  const json::value* props = schema && schema->is_object() ? schema->get_object().if_contains("properties") : nullptr;
  if (!props || !props->is_object()) return out;
  for (const auto& [key, def] : props->get_object()) {
    if (!def.is_object() || json::TextAt(def.get_object(), "type") != "array") continue;
    const json::value* relate = def.get_object().if_contains("relate");
    if (!relate || !relate->is_object()) continue;
    const std::string target = json::TextAt(relate->get_object(), "id");
    if (dept_models.count(target) > 0) out.insert(target);
  }
  return out;
}

// Department records that grant the deleted model whole ("tableSetting") lose that entry.
void RemoveDepartmentGrants(store::TableSchema& store, const ctx::Context& c, const std::string& project,
                            const std::string& id, const json::object& doc) {
  std::set<std::string> dept_models;
  for (const auto& m : store.GetDeptTypeTable(c, project)) dept_models.insert(json::TextAt(m, "id"));
  for (const auto& dept_id : ReferredDeptModels(doc, dept_models)) {
    // Every column: a department model's table need not have all the grant columns.
    std::vector<std::pair<std::string, entity::Row>> updates;
    // A response error answers as it is; a list that does not read answers kRemoveFailed.
    errors::WithCodeBut<errors::ResponseError>(errors::codes::kWriteFailed, [&] {
      for (const auto& record : store.removal().QueryRecords(c, project, dept_id, {})) {
        const std::string record_id = record.Text("id");
        const std::string text = record.Text("tableSetting");
        if (record_id.empty() || text.empty()) continue;
        json::value list = json::Parse(text);
        if (!list.is_array()) throw std::runtime_error("tableSetting is not a list: " + text);
        json::array kept;
        for (const auto& entry : list.get_array()) {
          if (!entry.is_object()) throw std::runtime_error("tableSetting entry is not an object: " + text);
          const json::value* grant = entry.get_object().if_contains("id");
          if (grant && grant->is_string() && grant->get_string() != id) kept.push_back(entry);
        }
        if (kept.size() == list.get_array().size()) continue;
        entity::Row columns;
        columns.Set("tableSetting", json::Marshal(kept));
        updates.emplace_back(record_id, std::move(columns));
      }
    });
    if (updates.empty()) continue;
    store.removal().UpdateRecords(
        [&](db::SimpleClient& tx) { record::store::UpdateRecordsByTx(c, tx, project, dept_id, updates); });
  }
}

// The rows of other owners that name the model, gone in the removal's transaction: its
// links to dashboards and its records' per-asset rows and parent links (with `focus`
// their focus rows).
std::function<void(db::SimpleClient&)> LinkedRowsOf(const ctx::Context& c, const std::string& project,
                                                    const std::string& id, bool focus) {
  return [&c, &project, &id, focus](db::SimpleClient& tx) {
    dashboard::store::DeleteModelLinksByTx(c, tx, project, id);
    table_record::store::DeleteModelRowsByTx(c, tx, project, id, {.links = true, .focus = focus});
  };
}

}  // namespace remove_detail

using namespace remove_detail;

Removal::Removal(const Settings& settings, const Deps& deps, const Writes& writes)
    : settings_(settings), deps_(deps), writes_(writes) {}

void Removal::Change(const ctx::Context& c, const std::string& project, const std::string& id,
                     const json::object& doc) {
  const json::value* given = doc.if_contains("id");
  if (!given || !given->is_string() || given->get_string().empty()) {
    throw errors::NewResponseWithField(400, "id", model::codes::kNoModelID, json::object(), "表id字段不存在或非字符串");
  }
  const std::string new_id(given->get_string());
  const json::object model = ReadModel(*deps_.store, c, project, id);
  try {
    deps_.store->writes().CheckID(c, project, new_id, id);
  } catch (const errors::ResponseError& e) {
    throw WithField(e, "id");
  }
  deps_.store->removal().ChangeModelID(c, project, id, new_id);
  if (new_id == id) return;

  RemoveDashboards(deps_, c, project, model, settings_.root_user);
  deps_.store->removal().DeleteModelLinks(c, project, id, {.device = layout::HasFeature(model, "device")},
                                          LinkedRowsOf(c, project, id, false));
  try {
    deps_.store->removal().DropRecordTable(project, id);
  } catch (const errors::ResponseError& e) {
    throw WithField(e, "id");
  }
  ForgetModel(deps_, c, project, id);
  // Layouts another model of this id left behind must not shape its records.
  announceModelChange(deps_, c, project, new_id);
  RemoveRoles(deps_, settings_, c, project, id);
  // The fields live on under the new id: their subscribers learn them anew.
  const json::value* schema = model.if_contains("schema");
  const json::object fields = schema && schema->is_object() ? schema->get_object() : json::object();
  try {
    sendSearchRelateAdd(deps_, c, project, new_id, fields);
    sendFormulaRelateAdd(deps_, c, project, new_id, fields);
  } catch (const std::exception& e) {
    logger::Debugf("表标识修改后引用字段消息发送失败: %s", e.what());
  }
}

void Removal::Delete(const ctx::Context& c, const std::string& project, const Caller& caller,
                     const std::string& id) {
  writes_.CheckWriter(c, project, caller, id);
  const json::object model = ReadModel(*deps_.store, c, project, id);
  const std::string kind = LeadingKind(model);

  // The records go with their table; their per-asset rows, parent links and focus flags
  // with the links.
  RemoveDashboards(deps_, c, project, model, caller.user_id);
  deps_.store->removal().DeleteModelLinks(c, project, id,
                                          {.row = true, .focus = true, .device = kind == "device", .table = true},
                                          LinkedRowsOf(c, project, id, true));
  ForgetModel(deps_, c, project, id);
  if (kind != "dataAuth") RemoveDepartmentGrants(*deps_.store, c, project, id, model);
  RemoveRoles(deps_, settings_, c, project, id);

  if (caller.request_type != "service") {
    writeTableDeleteLog(deps_, c, project, caller,
                        {caller.user_id, "表删除", "表删除", id, model, json::value(), json::TextAt(model, "title")});
  }
}

}  // namespace model::logic

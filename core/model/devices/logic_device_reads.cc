// The model and asset reads of the driver lookups, data points and statistics. Models are
// read through the model list and read, with their visibility; assets through the
// table-data record reads, narrowed to what the user may view.
#include <utility>

#include "core/model/store/layout.h"
#include "core/model/devices/logic_devices.h"
#include "core/model/store/store.h"
#include "core/permission/face/view_scope.h"
#include "lib/json/fields.h"
#include "lib/db/client.h"
#include "lib/errors/response_error.h"

namespace model::logic::devices {

namespace {

// The stored columns every read of these flows takes, besides the feature blocks.
const std::vector<std::string> kModelColumns = {"id", "title", "icon", "schema", "function", "permission"};

[[noreturn]] void NoRecordReads() {
  throw errors::NewResponse(501, 501, nullptr, "资产数据读取未接入");
}

// Throws the 501 error before the pointer is dereferenced, so callers need no null check of their
// own. The reference belongs to the dependencies of self and must not outlive them.
const permission::store::Reads& Records(const TableSchema& self) {
  if (!self.deps().records) NoRecordReads();
  return *self.deps().records;
}

// Pairs the layout of the model's own record table with the per-asset table. The latter is built
// only when the model has a non-empty feature array; with features missing, empty or of another
// type, t.assets is not set here.
permission::store::ModelTables TablesOf(const TableSchema& self, const std::string& project,
                                        const json::object& model) {
  permission::store::ModelTables t;
  t.id = json::OptionalTextAt(model, "id").value_or("");
  t.records = self.deps().store->layouts().GetRecordLayout(project, model);
  const json::value* features = layout::Features(model);
  if (features && features->is_array() && !features->get_array().empty()) {
    t.assets = std::make_shared<const entity::TableDesc>(
        layout::AssetRecordTable(model, self.deps().store->ColumnLimit()));
  }
  return t;
}

}  // namespace

// The pointer leads into doc itself, so it is good only while doc lives and the member stays in
// place.
const json::value* At(const json::object& doc, std::string_view key) { return doc.if_contains(key); }

std::vector<json::object> ListModels(const TableSchema& self, const ctx::Context& c, const std::string& project,
                                     const std::string& user_id, db::QueryOption option) {
  // The caller's projection is dropped and replaced by the model columns plus the feature blocks,
  // while its filter, order and limits go through untouched.
  option.project = {};
  for (const auto& column : kModelColumns) option.project[column] = 1;
  for (const auto& f : kDeviceFeatures) option.project[f] = 1;
  return self.Query(c, project, user_id, std::move(option)).models;
}

json::object ReadModel(const TableSchema& self, const ctx::Context& c, const std::string& project,
                       const std::string& id, const std::string& user_id) {
  json::object doc = self.Get(c, project, id, user_id);
  // The model read answers an empty document for a model the user may not see.
  if (json::TextAt(doc, "id").empty()) throw errors::ErrNotFound;
  return doc;
}

permission::store::RecordPage ReadAssets(const TableSchema& self, const ctx::Context& c, const std::string& project,
                                         const std::string& user_id, const json::object& model,
                                         db::QueryOption option) {
  // Resolved first, so absent record reads fail with 501 for root as well, before any permission
  // work.
  const auto& records = Records(self);
  // The option is serialised here, ahead of the narrowing below, so the scope carries the query as
  // the caller gave it.
  permission::logic::ViewScopeInput scope{project, user_id, self.settings().root_user, model,
                                          json::Marshal(option.ToJson())};
  // Without permission reads nothing could narrow the query, so only the root user may go on;
  // anyone else is refused instead of getting unfiltered assets.
  if (!self.deps().permissions && user_id != self.settings().root_user) {
    throw errors::NewResponse(501, 501, nullptr, "用户权限读取未接入");
  }
  if (self.deps().permissions &&
      !permission::logic::NarrowToView(*self.deps().permissions, *self.deps().db, c, scope, option)) {
    // When the narrowing answers false, the caller gets an empty page and no record query runs.
    return {};
  }
  return records.Query(c, project, TablesOf(self, project, model), std::move(option));
}

// Works in two reads: the narrowed list read with an id filter decides whether the user may view
// the asset, then Get fetches it by id. Get is handed no user, so the list check has to come
// first.
std::optional<json::object> ReadAsset(const TableSchema& self, const ctx::Context& c, const std::string& project,
                                      const std::string& user_id, const json::object& model,
                                      const std::string& asset_id) {
  db::QueryOption q;
  q.filter = {{"id", asset_id}};
  q.limit = 1;
  if (ReadAssets(self, c, project, user_id, model, q).records.empty()) return std::nullopt;
  return Records(self).Get(c, project, TablesOf(self, project, model), asset_id);
}

// Takes no user id and does no view narrowing: the rows are whatever the option selects, and
// visibility is left to the caller.
permission::store::RecordPage ReadAssetRows(const TableSchema& self, const ctx::Context& c,
                                            const std::string& project, db::QueryOption option,
                                            const std::vector<std::string>& features) {
  return Records(self).QueryAssets(c, project, std::move(option), features);
}

}  // namespace model::logic::devices

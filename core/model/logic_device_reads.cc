// The model and asset reads of the driver lookups, data points and statistics. Models are
// read through the model store with the visibility of the model list: the root user and
// administrators see every model, anybody else the models it created and those its login
// context grants. Assets are read through the table-data record reads, narrowed to what
// the user may view.
#include <utility>

#include "core/model/layout.h"
#include "core/model/logic_devices.h"
#include "core/model/store.h"
#include "core/role/logic.h"
#include "core/table_data/logic.h"
#include "lib/db/client.h"
#include "lib/errors/response_error.h"

namespace model::logic::devices {

namespace {

// The stored columns every read of these flows takes, besides the feature blocks.
const std::vector<std::string> kModelColumns = {"id", "title", "icon", "schema", "function", "permission"};

// One refusal for a missing record reader; being [[noreturn]], it lets Records dereference the
// pointer straight after its check.
[[noreturn]] void NoRecordReads() {
  throw errors::NewResponse(501, 501, nullptr, "资产数据读取未接入");
}

// The reference points into the object held by self's deps, so it must not outlive self.
const table_data::store::Reads& Records(const TableSchema& self) {
  if (!self.deps().records) NoRecordReads();
  return *self.deps().records;
}

// A stored JSON text as its value; the empty text and null give `empty`.
json::value Decoded(const json::value& v, json::value empty) {
  // A text holding the JSON literal null is not caught here: it parses to a null value and leaves
  // through the parse below, not as `empty`.
  if (v.is_null() || (v.is_string() && v.get_string().empty())) return empty;
  if (!v.is_string()) return v;
  try {
    // A stored "[1,2]" becomes an array of two numbers, while a text that does not parse comes
    // back unchanged as a string, so one bad column does not fail the whole list.
    return json::Parse(v.get_string());
  } catch (const std::exception&) {
    return v;
  }
}

// Folds the visible models into the option; false when the user sees none.
bool NarrowToVisible(const TableSchema& self, const ctx::Context& c, const std::string& project,
                     const std::string& user_id, db::QueryOption& option) {
  const Deps& d = self.deps();
  // The emptiness check keeps an unset root user from matching an empty user id, which would open
  // every model.
  if (!self.settings().root_user.empty() && user_id == self.settings().root_user) return true;
  if (role::logic::AdminRoleCheck(c, *d.db, project, user_id)) return true;
  // Without the login context the visible ids can't be worked out, so this refuses instead of
  // listing too much or too little.
  if (!d.permissions) throw errors::NewResponse(501, 501, nullptr, "用户权限读取未接入");
  const json::object info = d.permissions->GetCurrentUserInfo(c, project, user_id);
  json::array ids;
  for (const auto& id : d.store->GetFilterIDs(c, project, user_id, info)) ids.emplace_back(id);
  // False tells the caller to answer with nothing and run no query at all.
  if (ids.empty()) return false;
  json::object visible{{"id", std::move(ids)}};
  // Joined with $and because both sides may use the key "id": ReadModel's {"id": "m1"} with the
  // visible ["m1", "m2"] must satisfy both. Merging the two objects would let one condition
  // replace the other.
  option.filter = option.filter.empty() ? std::move(visible)
                                        : json::object{{"$and", json::array{std::move(option.filter), std::move(visible)}}};
  return true;
}

// Describes where a model's records lie. The per-asset table is set only when the model has a
// non-empty feature array; otherwise t.assets stays null.
table_data::store::ModelTables TablesOf(const TableSchema& self, const std::string& project,
                                        const json::object& model) {
  table_data::store::ModelTables t;
  t.id = TextAt(model, "id").value_or("");
  t.records = self.deps().store->GetRecordLayout(project, model);
  const json::value* features = layout::Features(model);
  if (features && features->is_array() && !features->get_array().empty()) {
    t.assets = std::make_shared<const entity::TableDesc>(
        layout::AssetRecordTable(model, self.deps().store->ColumnLimit()));
  }
  return t;
}

}  // namespace

// Gives nullptr only for an absent key; a key holding JSON null gives a valid pointer to that
// null. The pointer goes into doc and is no longer valid once that entry is removed.
const json::value* At(const json::object& doc, std::string_view key) { return doc.if_contains(key); }

// A missing key and a value of another type both give nullptr, so callers need a single check.
const json::object* ObjectAt(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_object() ? &v->get_object() : nullptr;
}

// Returns a copy that does not depend on doc. An empty string is still a value here; only a
// missing key or a non-string gives nullopt.
std::optional<std::string> TextAt(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string(v->get_string());
}

// Narrows the filter to the visible models, reads the fixed columns plus one column per device
// feature, then decodes the stored JSON texts in place. A user who sees no model gets an empty
// list without a query.
std::vector<json::object> ListModels(const TableSchema& self, const ctx::Context& c, const std::string& project,
                                     const std::string& user_id, db::QueryOption option) {
  if (!NarrowToVisible(self, c, project, user_id, option)) return {};
  // Drops any projection the caller set, since the decoding below relies on "function" and the
  // feature columns having been read.
  option.project = {};
  for (const auto& column : kModelColumns) option.project[column] = 1;
  json::array features;
  for (const auto& f : kDeviceFeatures) {
    option.project[f] = 1;
    features.emplace_back(f);
  }
  std::vector<json::object> docs;
  self.deps().store->QueryDynamic(c, project, option, json::object{{"id", ""}, {"function", std::move(features)}},
                                  &docs);
  for (auto& doc : docs) {
    // An empty block is no block: the lookups refuse a device model without one.
    for (const auto& f : kDeviceFeatures) {
      // doc[f] inserts a null when the column is absent, so an absent, null or empty block all
      // decode to null and are erased below. Afterwards the presence of the key alone means the
      // model has that block.
      json::value block = Decoded(doc[f], nullptr);
      if (block.is_null()) {
        doc.erase(f);
      } else {
        doc[f] = std::move(block);
      }
    }
    // A model without a feature list gets an empty array, so readers need not handle a missing
    // "function".
    doc["function"] = Decoded(doc["function"], json::array());
  }
  return docs;
}

// Goes through ListModels so that the visibility rule applies here too: a model the user may not
// see gives the same ErrNotFound as one that does not exist.
json::object ReadModel(const TableSchema& self, const ctx::Context& c, const std::string& project,
                       const std::string& id, const std::string& user_id) {
  db::QueryOption q;
  q.filter = {{"id", id}};
  auto docs = ListModels(self, c, project, user_id, std::move(q));
  if (docs.empty()) throw errors::ErrNotFound;
  return std::move(docs.front());
}

// Checks that the record reads exist before any permission work, then queries with the option
// narrowed to the user's view.
table_data::store::RecordPage ReadAssets(const TableSchema& self, const ctx::Context& c, const std::string& project,
                                         const std::string& user_id, const json::object& model,
                                         db::QueryOption option) {
  const auto& records = Records(self);
  // The query is written into the scope as JSON before NarrowToView receives the option, so the
  // scope holds the query as the caller asked it.
  table_data::logic::ViewScopeInput scope{project, user_id, self.settings().root_user, model,
                                          json::Marshal(option.ToJson())};
  if (!self.deps().permissions && user_id != self.settings().root_user) {
    throw errors::NewResponse(501, 501, nullptr, "用户权限读取未接入");
  }
  // A false answer means the user may view no matching asset; the empty page is returned without
  // touching the records.
  if (self.deps().permissions &&
      !table_data::logic::NarrowToView(*self.deps().permissions, *self.deps().db, c, scope, option)) {
    return {};
  }
  return records.Query(c, project, TablesOf(self, project, model), std::move(option));
}

// Works in two steps: a one-row query through ReadAssets decides whether the user may view the
// asset, then Get fetches it. Get takes no user, so the first step must stay ahead of it. An
// unknown asset and one outside the view both give nullopt.
std::optional<json::object> ReadAsset(const TableSchema& self, const ctx::Context& c, const std::string& project,
                                      const std::string& user_id, const json::object& model,
                                      const std::string& asset_id) {
  db::QueryOption q;
  q.filter = {{"id", asset_id}};
  q.limit = 1;
  if (ReadAssets(self, c, project, user_id, model, q).records.empty()) return std::nullopt;
  return Records(self).Get(c, project, TablesOf(self, project, model), asset_id);
}

// Unlike ReadAssets it takes no user and applies no view scope, so any restriction has to be in
// `option` already.
table_data::store::RecordPage ReadAssetRows(const TableSchema& self, const ctx::Context& c,
                                            const std::string& project, db::QueryOption option,
                                            const std::vector<std::string>& features) {
  return Records(self).QueryAssets(c, project, std::move(option), features);
}

}  // namespace model::logic::devices

// Department-type models and the relations between models: the link rows a definition
// derives, children and parents, the relation summary and the related feature blocks.
#include "core/model/store/store_relations.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/model/errors.h"
#include "core/model/store/layout.h"
#include "core/model/store/store.h"
#include "core/model/store/store_support.h"
#include "lib/db/client.h"
#include "lib/entity/model_records.h"
#include "lib/errors/response_error.h"
#include "lib/errors/steps.h"

namespace model::store {

namespace store_relations_detail {

using support::kTableRelations;
using support::Where;

const json::value* At(const json::object& doc, std::string_view key) { return doc.if_contains(key); }

// Only a missing value, null and "" count as empty; 0, false, {} and [] do not. Documents tests
// for empty containers itself.
bool IsEmptyValue(const json::value* v) { return !v || v->is_null() || (v->is_string() && v->get_string().empty()); }

// The document form of model rows, keeping only the given keys when they hold a value.
std::vector<json::object> Documents(const std::vector<entity::Row>& rows, std::initializer_list<std::string_view> keys) {
  std::vector<json::object> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    json::object full = entity::TableSchema().FromEntity(row);
    json::object doc;
    for (auto key : keys) {
      const json::value* v = full.if_contains(key);
      // The order matters: IsEmptyValue catches the null pointer before the later tests use it. A
      // key without a value is left out altogether, so readers of these documents must expect it
      // to be absent.
      if (IsEmptyValue(v) || (v->is_object() && v->get_object().empty()) || (v->is_array() && v->get_array().empty())) {
        continue;
      }
      doc[key] = *v;
    }
    out.push_back(std::move(doc));
  }
  return out;
}

// The pointer leads into `doc` and is good only while `doc` lives unchanged. Null stands for a
// missing `schema` or `properties` as well as for one that is not an object.
const json::object* PropertiesOf(const json::object& doc) {
  const json::value* schema = At(doc, "schema");
  if (!schema || !schema->is_object()) return nullptr;
  const json::value* props = schema->get_object().if_contains("properties");
  return props && props->is_object() ? &props->get_object() : nullptr;
}

// Looks at the top-level properties alone, and only a boolean true counts: "true" or 1 does not
// mark the model.
bool TreeMarked(const json::object& doc) {
  const json::object* props = PropertiesOf(doc);
  if (!props) return false;
  for (const auto& [key, def] : *props) {
    const json::value* mark = def.is_object() ? def.get_object().if_contains("treeMark") : nullptr;
    if (mark && mark->is_bool() && mark->get_bool()) return true;
  }
  return false;
}

// A type other than these two, the empty one included, keeps every model. The tests read `schema`
// and the feature list, so the documents passed in must have been queried with both.
bool Kept(const json::object& doc, std::string_view type) {
  if (type == "treeMark") return TreeMarked(doc);
  if (type == "noDept") return !layout::HasFeature(doc, "dataAuth");
  return true;
}

// Whether a text is the zero time as the JSON form writes it.
bool IsZeroTimeText(const json::value& v) {
  // Goes by the date alone: "0001-01-01T00:00:00Z" matches, and so does any other hour of that
  // day.
  return v.is_string() && v.get_string().size() > 9 && std::string_view(v.get_string()).starts_with("0001-01-01");
}

// The columns let through besides `function`, `createTime` and the model's own features. A new
// fixed column stays out of the cleaned rows until it is named here.
constexpr std::string_view kFixedKeys[] = {"id",        "title",     "schema",      "icon",         "draft",
                                           "order",     "catalog",   "creator",     "i18nProp",     "dashboard",
                                           "showField", "permission", "dashboardIds", "languageType",
                                           "defaultProperties"};

// The row of a model read with its feature columns, cleaned into the shape of the typed
// answers: the feature list decoded, empty fixed keys and zero times dropped, feature
// blocks decoded from their JSON text, every other key dropped.
json::object CleanFeatureRow(const json::object& doc, const std::vector<std::string>* projection) {
  // The feature list is decoded first because it decides how the other keys are treated. A null
  // `projection` lets every key take part.
  json::object out;
  std::vector<std::string> features;
  if (const json::value* f = At(doc, "function"); f && !f->is_null()) {
    json::value list = json::array();
    // The column holds JSON text: `["device"]` gives one feature and blank text gives an empty
    // list. Anything but an array of strings throws, as the rest of the row cannot be sorted
    // without the list; a broken feature block further down is kept as text instead.
    if (f->is_string() && !f->get_string().empty()) list = json::Parse(f->get_string());
    if (!list.is_array()) throw std::invalid_argument("function is not a list of feature names");
    for (const auto& name : list.get_array()) {
      if (!name.is_string()) throw std::invalid_argument("function is not a list of feature names");
      features.emplace_back(name.get_string());
    }
    out["function"] = std::move(list);
  }
  const auto projected = [&](std::string_view key) {
    if (!projection) return true;
    for (const auto& p : *projection) {
      if (p == key) return true;
    }
    return false;
  };
  for (const auto& [key, value] : doc) {
    // `function` was already written above, whether or not the projection names it.
    if (key == "function" || !projected(key)) continue;
    bool is_feature = false;
    // Judged by the row's own list, not by the columns read. When rows are read with the union of
    // device and computed, a model that has only device also comes with a `computed` column, and
    // it is dropped here.
    for (const auto& f : features) is_feature = is_feature || f == key;
    if (is_feature) {
      // A value that is not text passes as it is, "" becomes {}, the text `{"a":1}` becomes an
      // object, and text that does not parse stays a string.
      if (!value.is_string()) {
        out[key] = value;
      } else if (value.get_string().empty()) {
        out[key] = json::object();
      } else {
        try {
          out[key] = json::Parse(value.get_string());
        } catch (const std::exception&) {
          out[key] = value;
        }
      }
      continue;
    }
    // `createTime` is not among the fixed keys, so this branch is its only way into the answer.
    if (key == "createTime") {
      if (!IsZeroTimeText(value)) out[key] = value;
      continue;
    }
    for (auto fixed : kFixedKeys) {
      if (key == fixed && !IsEmptyValue(&value)) out[key] = value;
    }
  }
  // With a projection, a feature the model has but whose column did not come back is still
  // answered, as {}. Without one it stays absent.
  if (projection) {
    for (const auto& f : features) {
      if (projected(f) && !out.contains(f)) out[f] = json::object();
    }
  }
  for (auto it = out.begin(); it != out.end();) {
    // Erasing yields the place to go on from, so the loop steps forward only when it keeps an
    // element. Only top-level values are tested.
    it = IsZeroTimeText(it->value()) ? out.erase(it) : it + 1;
  }
  return out;
}

// Adds the model's feature names that the union lacks, in the order first met.
void AddFeaturesOf(const json::object& doc, json::array& features) {
  // Expects `function` as an array, the form Documents returns, and adds nothing for the raw text
  // of a row. ["device"] followed by ["computed","device"] gives ["device","computed"].
  const json::value* f = At(doc, "function");
  if (!f || !f->is_array()) return;
  for (const auto& name : f->get_array()) {
    if (std::find(features.begin(), features.end(), name) == features.end()) features.push_back(name);
  }
}

// The typed answer of a cleaned row; an empty device or computed block is answered as {}.
json::object Typed(const entity::ValueRecord& record, const json::object& doc) {
  json::object out = record.Encode(record.Normalize(doc));
  // Added after the encoding, so both keys are there even when the cleaned row or the record form
  // left them out.
  for (const char* block : {"device", "computed"}) {
    if (!out.contains(block)) out[block] = json::object();
  }
  return out;
}

}  // namespace store_relations_detail

using namespace store_relations_detail;

// Both arguments are held by reference and must outlive this object.
Relations::Relations(db::Client& db, const TableSchema& models) : db_(db), models_(models) {}

// The feature list is only filtered on, not returned: the documents carry id, title and schema.
std::vector<json::object> Relations::GetDeptTypeTable(const ctx::Context& c, std::string_view project) const {
  db::QueryOption q;
  q.filter = Where("function", json::object{{"$regex", "dataAuth"}});
  q.project = json::object{{"schema", 1}, {"id", 1}, {"title", 1}};
  std::vector<entity::Row> rows;
  models_.Query(c, project, q, &rows);
  return Documents(rows, {"id", "title", "schema"});
}

// Works on the definition alone, with no read. Property `owner` of model m1 with type "object" and
// relate {"id":"m2"} gives the row tableId m1, relateKey owner, parentTableId m2. Properties of
// another type or without a text `relate.id` are passed over, nested ones are not searched, and
// two properties relating to m2 give two rows.
std::vector<entity::Row> Relations::GetTableRelations(const json::object& definition) {
  std::vector<entity::Row> out;
  const json::object* props = PropertiesOf(definition);
  if (!props) return out;
  const json::value* id = At(definition, "id");
  const std::string table_id = id && id->is_string() ? std::string(id->get_string()) : std::string();
  for (const auto& [key, def] : *props) {
    if (!def.is_object()) continue;
    const json::value* type = def.get_object().if_contains("type");
    if (!type || !type->is_string() || (type->get_string() != "object" && type->get_string() != "array")) continue;
    const json::value* relate = def.get_object().if_contains("relate");
    if (!relate || !relate->is_object()) continue;
    const json::value* parent = relate->get_object().if_contains("id");
    if (!parent || !parent->is_string()) continue;
    entity::Row row = entity::TableRelations().NewRow();
    row.Set("tableId", table_id);
    row.Set("relateKey", std::string(key));
    row.Set("parentTableId", std::string(parent->get_string()));
    out.push_back(std::move(row));
  }
  return out;
}

// The column picks the direction: matching `tableId` finds the links to a model's parents,
// matching `parentTableId` those from its children.
std::vector<entity::Row> Relations::ReadLinks(const ctx::Context& c, std::string_view project,
                                              std::string_view column, const std::string& id) const {
  return support::ReadKind(db_, c, project, entity::TableRelations(), Where(column, json::string(id)));
}

// One entry per link, not per model: a child with two fields relating to this model is listed
// twice.
std::vector<std::string> Relations::GetChildTable(const ctx::Context& c, std::string_view project,
                                                  const std::string& id) const {
  std::vector<std::string> out;
  for (const auto& link : ReadLinks(c, project, "parentTableId", id)) out.push_back(link.Text("tableId"));
  return out;
}

std::vector<std::string> Relations::GetParentTable(const ctx::Context& c, std::string_view project,
                                                   const std::string& id) const {
  std::vector<std::string> out;
  for (const auto& link : ReadLinks(c, project, "tableId", id)) out.push_back(link.Text("parentTableId"));
  return out;
}

// A link whose model no longer exists finds no row, so the answer can be shorter than `ids`.
// `schema` and `function` are fetched for the callers' filters and feature unions as well as for
// the answer.
std::vector<json::object> Relations::QueryRelated(const ctx::Context& c, std::string_view project,
                                                  const std::vector<std::string>& ids, int64_t failure_code) const {
  db::QueryOption q;
  q.filter = Where("id", support::TextList(ids));
  q.project = json::object{{"id", 1}, {"title", 1}, {"schema", 1}, {"function", 1}};
  std::vector<entity::Row> rows;
  errors::WithCode(failure_code, [&] {
    models_.Query(c, project, q, &rows);
  });
  return Documents(rows, {"id", "title", "schema", "function"});
}

json::object Relations::GetTableRelationsByDB(const ctx::Context& c, std::string_view project,
                                              const std::string& id, std::string_view type) const {
  json::array parents, children, relate_keys;
  std::map<std::string, std::string> key_of_parent;
  std::vector<std::string> parent_ids;
  for (const auto& link : ReadLinks(c, project, "tableId", id)) {
    // One key is kept per parent. If `owner` and `backup` both relate to m2, m2 is listed once,
    // with the key of the link read last.
    key_of_parent[link.Text("parentTableId")] = link.Text("relateKey");
    support::AddOnce(parent_ids, link.Text("parentTableId"));
  }
  if (!parent_ids.empty()) {
    for (auto& doc : QueryRelated(c, project, parent_ids, model::codes::kParentModelsUnread)) {
      if (!Kept(doc, type)) continue;
      const json::value* parent_id = At(doc, "id");
      // Pushed only for a parent that passed the filter, so entry i of `relateKeys` belongs to
      // entry i of `parent`. It has to come before the move below, because `parent_id` points into
      // `doc`.
      relate_keys.emplace_back(key_of_parent[parent_id && parent_id->is_string() ? std::string(parent_id->get_string()) : ""]);
      parents.push_back(std::move(doc));
    }
  }
  std::vector<std::string> child_ids;
  for (const auto& link : ReadLinks(c, project, "parentTableId", id)) support::AddOnce(child_ids, link.Text("tableId"));
  if (!child_ids.empty()) {
    for (auto& doc : QueryRelated(c, project, child_ids, model::codes::kChildModelsUnread)) {
      if (Kept(doc, type)) children.push_back(std::move(doc));
    }
  }
  return json::object{{"parent", std::move(parents)}, {"child", std::move(children)}, {"relateKeys", std::move(relate_keys)}};
}

// `projection` always limits the columns asked for. `only_projected` also hands it to the
// cleaning, which then drops the other keys and answers a missing projected feature as {}.
std::vector<json::object> Relations::ReadWithFeatures(const ctx::Context& c, std::string_view project,
                                                      const std::vector<std::string>& ids, json::array features,
                                                      const std::vector<std::string>& projection,
                                                      bool only_projected) const {
  if (ids.empty()) return {};
  db::QueryOption q;
  q.filter = Where("id", support::TextList(ids));
  for (const auto& p : projection) q.project[p] = 1;
  std::vector<json::object> rows;
  // This definition serves only to build the layout: QueryDynamic takes its feature list and
  // builds uncached, so the blank id does not reach the layout cache.
  models_.layouts().QueryDynamic(c, project, q, json::object{{"id", ""}, {"function", std::move(features)}}, &rows);
  std::vector<json::object> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(CleanFeatureRow(row, only_projected ? &projection : nullptr));
  return out;
}

json::object Relations::GetTableRelationsByDBTag(const ctx::Context& c, std::string_view project,
                                                 const std::string& id) const {
  static const std::vector<std::string> kProjection = {"id", "title", "schema", "function", "device", "computed"};
  // Reads the related models twice. The layout must know the feature columns before they can be
  // read, so the first read gathers the union of the models' features and the second fetches the
  // rows with it.
  const auto related = [&](const char* link_column, const char* other_column, int64_t failure_code) {
    std::vector<std::string> ids;
    for (const auto& link : ReadLinks(c, project, link_column, id)) support::AddOnce(ids, link.Text(other_column));
    json::array out;
    if (ids.empty()) return out;
    json::array features;
    for (const auto& doc : QueryRelated(c, project, ids, failure_code)) AddFeaturesOf(doc, features);
    for (const auto& doc : ReadWithFeatures(c, project, ids, std::move(features), kProjection, false)) {
      out.push_back(Typed(entity::TableDeviceComputedStruct(), doc));
    }
    return out;
  };
  json::array parents = related("tableId", "parentTableId", model::codes::kParentModelsUnread);
  json::array children = related("parentTableId", "tableId", model::codes::kChildModelsUnread);
  return json::object{{"parent", std::move(parents)}, {"child", std::move(children)}};
}

// Finds the children from the definitions themselves, not from the stored link rows: it reads the
// models whose feature list matches device and derives each one's relations again.
json::array Relations::GetChildDataTable(const ctx::Context& c, std::string_view project,
                                         const std::string& id) const {
  static const std::vector<std::string> kProjection = {"schema", "id", "title", "device", "computed", "function"};
  db::QueryOption q;
  q.filter = Where("function", json::object{{"$regex", "device"}});
  for (const auto& p : kProjection) q.project[p] = 1;
  std::vector<entity::Row> rows;
  models_.Query(c, project, q, &rows);
  json::array features;
  std::vector<std::string> children;
  for (const auto& doc : Documents(rows, {"id", "schema", "function"})) {
    // Gathered before the model is known to be a child. The extra names only widen the layout,
    // since the cleaning keeps no feature outside a row's own list.
    AddFeaturesOf(doc, features);
    const json::value* model_id = At(doc, "id");
    // A model that relates to itself is not its own child here.
    if (!model_id || !model_id->is_string() || model_id->get_string() == id) continue;
    for (const auto& link : GetTableRelations(doc)) {
      if (link.Text("parentTableId") == id) {
        support::AddOnce(children, std::string(model_id->get_string()));
        // One relating property is enough.
        break;
      }
    }
  }
  json::array out;
  for (const auto& doc : ReadWithFeatures(c, project, children, std::move(features), kProjection, true)) {
    out.push_back(Typed(entity::TableFunctionSchema(), doc));
  }
  return out;
}

// Returns the ids as the links hold them, without checking that the dashboards still exist.
std::vector<std::string> Relations::LinkedDashboards(const ctx::Context& c, std::string_view project,
                                                     const std::string& id) const {
  std::vector<std::string> out;
  for (const auto& link :
       support::ReadKind(db_, c, project, entity::TableDashboard(), Where("tableId", json::string(id)))) {
    out.push_back(link.Text("dashboardId"));
  }
  return out;
}

}  // namespace model::store

// The model point check of a device record's create: the stored model read with its
// feature columns, normalised as the model writes keep it, and its data points checked.
#include <algorithm>
#include <set>

#include "core/model/reads.h"
#include "core/kit/model_doc.h"
#include "core/record/errors.h"
#include "core/record/write/models/point_check.h"
#include "lib/entity/model_records.h"
#include "lib/errors/response_error.h"
#include "lib/util/rules.h"
#include "core/record/write/models/features.h"

namespace record::write::logic {

namespace logic_points_detail {

// A feature's stored settings: a JSON object or list text decoded (other text kept), an
// empty text or any other value an empty object.
json::value FeatureSettings(const json::value& stored) {
  if (!stored.is_string()) return stored.is_object() || stored.is_array() ? stored : json::value(json::object());
  const std::string_view text = stored.get_string();
  if (text.empty()) return json::object();
  try {
    json::value decoded = json::Parse(text);
    if (decoded.is_object() || decoded.is_array()) return decoded;
  } catch (const std::exception&) {
  }
  return stored;
}

bool IsUnsetTime(const json::value& v) { return v.is_string() && v.get_string().starts_with("0001-01-01"); }

// The stored model as the function schema reads it: the feature list parsed, each
// feature's settings decoded, the definition's own keys kept, unset times and every other
// key left out.
json::object NormalisedModel(const json::object& stored) {
  static const std::set<std::string, std::less<>> kKept = {
      "id",      "icon",      "draft",     "order",      "title",        "schema",           "catalog",
      "creator", "dashboard", "showField", "permission", "dashboardIds", "defaultProperties"};
  json::object out;
  json::array features;
  if (const json::value* f = stored.if_contains("function")) {
    json::value list = *f;
    if (list.is_string())
      list = list.get_string().empty() ? json::value(json::array()) : json::Parse(list.get_string());
    if (!list.is_null()) out["function"] = list;
    if (list.is_array()) features = list.get_array();
  }
  const auto is_feature = [&](std::string_view key) {
    return std::any_of(features.begin(), features.end(),
                       [&](const json::value& name) { return name.is_string() && name.get_string() == key; });
  };
  for (const auto& [key, value] : stored) {
    if (key == "function" || IsUnsetTime(value)) continue;
    if (is_feature(key)) {
      out[key] = FeatureSettings(value);
    } else if (key == "createTime" ||
               (kKept.contains(key) && !value.is_null() && !(value.is_string() && value.get_string().empty()))) {
      out[key] = value;
    }
  }
  for (const auto& name : features) {
    if (name.is_string() && !out.contains(name.get_string())) out[name.get_string()] = json::object();
  }
  return out;
}

json::object ObjectIn(const json::object& doc, std::string_view key) {
  const json::value* v = doc.if_contains(key);
  return v && v->is_object() ? v->get_object() : json::object();
}

}  // namespace logic_points_detail

using namespace logic_points_detail;

void ModelPointCheck(const model::store::Reads& models, const ctx::Context& c, const std::string& project,
                     const json::object& model) {
  const std::string id = TextIn(model, "id");
  db::QueryOption q;
  q.filter = json::object{{"id", id}};
  q.project = json::object{{"function", 1}};
  for (const auto& feature : kit::model_doc::Features(model)) q.project[feature] = 1;
  std::vector<json::object> docs;
  models.QueryDynamic(c, project, q, model, &docs);
  if (docs.empty()) throw errors::New400Response(record::codes::kNoModelDefinition, "未查询到对应的表定义");
  try {
    const json::object checked = entity::TableFunctionSchema().Normalize(NormalisedModel(docs.front()));
    json::object computed = ObjectIn(checked, "computed");
    util::rules::SeenSet device_ids, device_names, computed_ids, computed_names;
    util::rules::CheckTags(ObjectIn(checked, "device"), &computed, device_ids, device_names, computed_ids,
                           computed_names);
  } catch (const errors::ResponseError&) {
    throw;
  } catch (...) {
    throw errors::Wrap400ErrWithField(std::current_exception(), id, errors::ErrBadRequest.code());
  }
}

}  // namespace record::write::logic

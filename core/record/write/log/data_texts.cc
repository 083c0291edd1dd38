/*
 * Builds the JSON texts of "data" messages and decides whether a write changed a record.
 * TableFieldData and RecordChanged both walk the model's properties, so document keys the model
 * lacks are ignored. RecordChanged settles described fields one by one and leaves the others to a
 * single diff at the end.
 */
#include "core/record/write/log/data_texts.h"

#include <map>
#include <optional>

#include "core/record/write/models/columns.h"
#include "core/record/write/models/features.h"
#include "lib/entity/data_message.h"
#include "lib/util/change_diff.h"

namespace record::write::logic {

namespace {

// "id" of a document, or the text itself.
std::optional<json::value> RelatedID(const json::value& v) {
  if (v.is_string()) return v;
  if (v.is_object()) {
    if (const json::value* id = v.get_object().if_contains("id")) return *id;
  }
  return std::nullopt;
}

// Reduces each document to its id and drops elements without one, so that other differences inside
// related documents don't count.
json::array IDDocuments(const json::array& list) {
  json::array out;
  for (const auto& e : list) {
    if (e.is_object() && e.get_object().contains("id")) out.push_back(json::object{{"id", e.get_object().at("id")}});
  }
  return out;
}

// Lists compare by their ids in order; single values may mix forms, so a stored "a" and a new
// {"id": "a", "name": "x"} are equal. Pairs of other shapes count as unchanged.
bool RelationChanged(const json::value& old, const json::value& now) {
  if (old.is_array() && now.is_array()) return IDDocuments(old.get_array()) != IDDocuments(now.get_array());
  if ((old.is_string() || old.is_object()) && (now.is_string() || now.is_object())) {
    auto a = RelatedID(old);
    auto b = RelatedID(now);
    return a && b && *a != *b;
  }
  return false;
}

bool ValueChanged(const json::value* old, const json::value& now) {
  if (!old) return !now.is_null();
  // Numbers compare as doubles, so a stored integer 1 equals a sent 1.0.
  if (old->is_number() && now.is_number()) return old->to_number<double>() != now.to_number<double>();
  return *old != now;
}

}  // namespace

std::string TableFieldData(const json::object& model, const std::string& id, const json::object& doc) {
  const json::object* props = Properties(model);
  if (!props) return {};
  json::object fields;
  for (const auto& [key, def] : *props) {
    const json::value* v = doc.if_contains(key);
    // Null values are left out, so a record whose metric fields are all null yields the empty
    // text.
    if (!v || v->is_null() || !def.is_object()) continue;
    const json::value* metric = def.get_object().if_contains("metricStore");
    if (metric && metric->is_bool() && metric->get_bool()) fields[key] = *v;
  }
  if (fields.empty()) return {};
  const std::string table = model.contains("id") ? std::string(model.at("id").as_string()) : std::string();
  entity::DataMessage message;
  message.table_id = table;
  message.table_data_id = id;
  message.fields = std::move(fields);
  message.id = id;
  return json::Marshal(message.ToJson());
}

// Whether a field of the model changed: relation fields by the ids they name, others by
// value; fields whose description is kept under another key count when their new value
// differs from the stored one.
bool RecordChanged(const json::object& model, const json::object& doc, const json::object& old) {
  const json::object* props = Properties(model);
  if (!props) return false;
  const std::map<std::string, json::object> columns = getTableSchemaColsNameMap(model);
  json::object custom_new;
  json::object custom_old;
  for (const auto& [key, def] : *props) {
    const json::value* now = doc.if_contains(key);
    // A field the document leaves out is not being written, so a partial update is judged by its
    // own keys.
    if (!now) continue;
    const json::value* was = old.if_contains(key);
    auto described = columns.find(std::string(key));
    if (described == columns.end()) {
      custom_new[key] = *now;
      // A field never stored enters the diff as null, which keeps the same keys on both sides.
      custom_old[key] = was ? *was : json::value(nullptr);
      continue;
    }
    const bool relation =
        !TextIn(described->second, "relateTo").empty() || !TextIn(described->second, "relateField").empty();
    // The first changed field decides. A relation counts only when the record already held the
    // key; for other fields a new non-null value is enough.
    if (relation ? (was && RelationChanged(*was, *now)) : ValueChanged(was, *now)) return true;
  }
  try {
    return !util::change::GenerateTotalMatchOldDataMap(custom_old, custom_new).empty();
  } catch (const std::exception&) {
    // A diff that throws counts as no change, so the error doesn't reach the caller.
    return false;
  }
}

std::string CustomChangeText() {
  json::object message{
      {"tableId", ""},       {"tableDataId", nullptr},         {"fields", json::object()}, {"time", 0},
      {"inputMap", nullptr}, {"custom", {{"isCustom", true}}}, {"mapping", nullptr},       {"source", ""},
      {"onlineType", ""},    {"fieldTypes", nullptr}};
  return json::Marshal(message);
}

}  // namespace record::write::logic

/*
 * Cuts a stored model document down to the keys it should show and gathers feature names over
 * several models. ReduceModelDocument reads the "function" list first, because it decides which
 * other columns stay; then it drops, keeps or decodes each key by the rules of the given form, and
 * adds an empty object for requested features that have no stored value. ModelFeatureUnion merges
 * the lists of rows, held as JSON text, or of documents, where the list must already be decoded.
 */
#include "lib/entity/model_document.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace entity {

namespace model_document_detail {

constexpr std::array<std::string_view, 15> kRouteFixedKeys = {
    "id",      "icon",     "draft",     "order",      "title",        "schema",       "catalog",         "creator",
    "i18nProp", "dashboard", "showField", "permission", "dashboardIds", "languageType", "defaultProperties"};
constexpr std::array<std::string_view, 1> kRouteStoredKeys = {"createTime"};

constexpr std::array<std::string_view, 6> kTableDataFixedKeys = {"id",        "title",      "schema",
                                                                 "dashboard", "permission", "dashboardIds"};
// Features whose text is kept as it is. Through DecodedFeature an empty text would turn into {}.
constexpr std::array<std::string_view, 2> kTableDataTextFeatures = {"createTime", "modifyTime"};

bool In(std::span<const std::string_view> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool In(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The text form of an unset time.
bool IsZeroTime(const json::value& v) {
  if (!v.is_string()) return false;
  std::string_view s = v.get_string();
  return s.size() >= 10 && s.starts_with("0001-01-01");
}

// "function" as stored (JSON text) or already decoded, as a list of names.
std::vector<std::string> FeatureNames(json::value& function) {
  // Decodes in place, so the document itself ends up with the list; empty text becomes an empty
  // list.
  if (function.is_string()) {
    std::string_view text = function.get_string();
    function = text.empty() ? json::value(json::array()) : ::json::Parse(text);
  }
  std::vector<std::string> names;
  if (!function.is_array()) throw std::invalid_argument("function: not a list of feature names");
  for (const auto& name : function.get_array()) {
    if (!name.is_string()) throw std::invalid_argument("function: not a list of feature names");
    names.emplace_back(name.get_string());
  }
  return names;
}

// A feature column's JSON text as its document or list; any other text stays.
json::value DecodedFeature(std::string_view text) {
  if (text.empty()) return json::object();
  try {
    json::value v = ::json::Parse(text);
    // Text that parses to a scalar stays text: "12" remains the string "12", while "[1]" becomes a
    // list.
    if (v.is_object() || v.is_array()) return v;
  } catch (const std::invalid_argument&) {
  }
  return json::string(text);
}

void AddNamesOnce(json::array& names, const json::value& features) {
  // Undecoded text is passed over without an error; names keep the order in which they were first
  // seen.
  if (!features.is_array()) return;
  for (const auto& name : features.get_array()) {
    if (name.is_string() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
}

}  // namespace model_document_detail

using namespace model_document_detail;

const ModelDocumentForm kModelRouteForm{kRouteFixedKeys, true, kRouteStoredKeys, {}};
const ModelDocumentForm kTableDataModelForm{kTableDataFixedKeys, false, {}, kTableDataTextFeatures};

void ReduceModelDocument(json::object& doc, const json::object* requested, const ModelDocumentForm& form) {
  std::vector<std::string> features;
  // A null function leaves features empty, so everything but fixed and stored keys is dropped
  // below.
  if (json::value* function = doc.if_contains("function")) {
    if (function->is_null()) {
      doc.erase("function");
    } else {
      features = FeatureNames(*function);
    }
  }
  const auto wanted = [&](std::string_view key) { return requested == nullptr || requested->contains(key); };
  std::vector<std::string> filled;
  // The names are copied first because erasing moves members about inside the object, and a
  // running iteration would lose its place.
  std::vector<std::string> keys;
  keys.reserve(doc.size());
  for (const auto& m : doc) keys.emplace_back(m.key());
  for (const auto& key : keys) {
    json::value& v = doc.at(key);
    bool drop = !wanted(key);
    // Settled already; the empty branch keeps an unrequested feature from being decoded.
    if (drop) {
    } else if (In(form.fixed_keys, key)) {
      drop = v.is_null() || (form.drop_empty_fixed && v.is_string() && v.get_string().empty());
    } else if (key == "function" || In(form.stored_keys, key)) {
    } else if (!In(features, key)) {
      drop = true;
    } else if (v.is_string()) {
      const bool zero = IsZeroTime(v);
      if (!In(form.text_features, key)) v = DecodedFeature(v.get_string());
      // Noted as filled even when it is a zero time: the key is then dropped, and the loop below
      // must not bring it back as {}.
      filled.push_back(key);
      drop = zero;
    }
    // The second test catches zero times under fixed and stored keys, such as an unset createTime.
    if (drop || IsZeroTime(v)) doc.erase(key);
  }
  for (const auto& name : features) {
    if (!In(filled, name) && wanted(name)) doc[name] = json::object();
  }
}

json::array ModelFeatureUnion(const std::vector<Row>& rows) {
  json::array names;
  for (const auto& row : rows) {
    // Only the stored list is needed: no document of the whole row.
    const std::string text = row.Text("function");
    if (!text.empty()) AddNamesOnce(names, ::json::Parse(text));
  }
  return names;
}

json::array ModelFeatureUnion(const std::vector<json::object>& docs) {
  json::array names;
  for (const auto& doc : docs) {
    if (const json::value* function = doc.if_contains("function")) AddNamesOnce(names, *function);
  }
  return names;
}

}  // namespace entity

// The answered form of model documents, shared by the model list and read and by the data
// acquisition's model query: the clean-up of stored rows and the filter keys that name a
// model's catalog or creator.
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/logic.h"

namespace model::logic {

namespace model_document_detail {

// Keys of the model collection that are dropped when null or empty.
constexpr std::array<std::string_view, 15> kFixedKeys = {
    "id",        "icon",      "draft",      "order",        "title",        "schema",           "catalog",
    "creator",   "i18nProp",  "dashboard",  "showField",    "permission",   "dashboardIds",
    "languageType", "defaultProperties"};

bool IsFixedKey(std::string_view key) {
  for (auto k : kFixedKeys) {
    if (k == key) return true;
  }
  return false;
}

// The text form of an unset time.
bool IsZeroTime(const json::value& v) {
  if (!v.is_string()) return false;
  std::string_view s = v.get_string();
  return s.size() >= 10 && s.starts_with("0001-01-01");
}

// "function" as stored (JSON text) or already decoded, as a list of names.
std::vector<std::string> FeatureNames(json::value& function) {
  if (function.is_string()) {
    std::string_view text = function.get_string();
    function = text.empty() ? json::value(json::array()) : json::Parse(text);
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
    json::value v = json::Parse(text);
    if (v.is_object() || v.is_array()) return v;
  } catch (const std::invalid_argument&) {
  }
  return json::string(text);
}

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  for (const auto& x : list) {
    if (x == s) return true;
  }
  return false;
}

void RewriteIn(json::object& doc, json::object& projection, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    json::value* v = doc.if_contains(key);
    if (!v) continue;
    const std::string target = key.substr(0, key.size() - 2);
    projection[target + ".id"] = 1;
    projection[target + ".name"] = 1;
    bool moves = v->is_string();
    if (v->is_object()) {
      for (const auto& m : v->get_object()) moves = moves || m.key().find('$') != std::string_view::npos;
    }
    if (!moves) continue;
    json::value moved = std::move(*v);
    doc.erase(key);
    doc[target] = std::move(moved);
  }
}

json::array* ListAt(json::object& doc, std::string_view key) {
  json::value* v = doc.if_contains(key);
  return v && v->is_array() ? &v->get_array() : nullptr;
}

}  // namespace model_document_detail

using namespace model_document_detail;

void CleanModelDocument(json::object& doc, const json::object* keep) {
  std::vector<std::string> features;
  if (json::value* function = doc.if_contains("function")) {
    if (function->is_null()) {
      doc.erase("function");
    } else {
      features = FeatureNames(*function);
    }
  }
  const auto kept = [&](std::string_view key) { return keep == nullptr || keep->contains(key); };
  std::vector<std::string> present;
  std::vector<std::string> keys;
  for (const auto& m : doc) keys.emplace_back(m.key());
  for (const auto& key : keys) {
    json::value& v = doc.at(key);
    bool drop = !kept(key);
    if (!drop && IsFixedKey(key)) {
      drop = v.is_null() || (v.is_string() && v.get_string().empty());
    } else if (!drop && key != "function" && key != "createTime") {
      if (!Contains(features, key)) {
        drop = true;
      } else if (v.is_string()) {
        const bool zero = IsZeroTime(v);
        v = DecodedFeature(v.get_string());
        present.push_back(key);
        drop = zero;
      }
    }
    if (drop || IsZeroTime(v)) doc.erase(key);
  }
  for (const auto& name : features) {
    if (!Contains(present, name) && kept(name)) doc[name] = json::object();
  }
}

json::array FeatureUnion(const std::vector<entity::Row>& rows) {
  json::array names;
  for (const auto& row : rows) {
    // Only the stored list is needed: no document of the whole row.
    const std::string text = row.Text("function");
    if (text.empty()) continue;
    const json::value features = json::Parse(text);
    if (!features.is_array()) continue;
    for (const auto& name : features.get_array()) {
      if (!name.is_string()) continue;
      bool known = false;
      for (const auto& n : names) known = known || n == name;
      if (!known) names.push_back(name);
    }
  }
  return names;
}

void RewriteRelatedFilterKeys(json::object& filter, json::object& projection, const std::vector<std::string>& keys) {
  RewriteIn(filter, projection, keys);
  if (json::array* ands = ListAt(filter, "$and")) {
    for (auto& e : *ands) {
      if (!e.is_object()) continue;
      json::object& d = e.get_object();
      RewriteIn(d, projection, keys);
      for (auto& m : d) {
        if (m.key().find("$or") == std::string_view::npos || !m.value().is_array()) continue;
        for (auto& inner : m.value().get_array()) {
          if (inner.is_object()) RewriteIn(inner.get_object(), projection, keys);
        }
      }
    }
  }
  if (json::array* ors = ListAt(filter, "$or")) {
    for (auto& e : *ors) {
      if (e.is_object()) RewriteIn(e.get_object(), projection, keys);
    }
  }
}

}  // namespace model::logic

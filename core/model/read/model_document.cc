// The answered form of model documents, shared by the model list and read and by the data
// acquisition's model query: the clean-up of stored rows in the model routes' form (the
// reduction itself is lib/entity's, which the table-data model reads share) and the filter
// keys that name a model's catalog or creator.
#include <string>
#include <string_view>
#include <vector>

#include "core/model/logic.h"
#include "lib/entity/model_document.h"

namespace model::logic {

namespace model_document_detail {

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
  entity::ReduceModelDocument(doc, keep, entity::kModelRouteForm);
}

json::array FeatureUnion(const std::vector<entity::Row>& rows) { return entity::ModelFeatureUnion(rows); }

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

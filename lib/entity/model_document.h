// The answered form of a model row (the model collection "table"): "function" as a list of
// feature names, the feature columns decoded from their JSON text, unset times dropped and
// only the model's fixed keys and its own features kept. The model routes, the data
// acquisition's model query and the table-data model reads each answer it in a form of
// their own, which differs in the fixed keys and in what is kept undecoded.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace entity {

struct ModelDocumentForm {
  std::span<const std::string_view> fixed_keys;     // kept as stored; dropped when null
  bool drop_empty_fixed = false;                     // a fixed key holding "" dropped too
  std::span<const std::string_view> stored_keys;    // kept as stored, a feature or not
  std::span<const std::string_view> text_features;  // features whose text stays undecoded
};

// The model routes and the acquisition's model query: fifteen fixed keys, dropped when null
// or empty; "createTime" kept as stored.
extern const ModelDocumentForm kModelRouteForm;
// The table-data model reads: "id", "title", "schema", "dashboard", "permission" and
// "dashboardIds", dropped only when null; "createTime" and "modifyTime" features keep
// their text, and any other key that is not a feature goes.
extern const ModelDocumentForm kTableDataModelForm;

// Trims a stored model row to its answered form. "function" (JSON text or a list) becomes a
// list of names, a null one is dropped, and one that is no list of texts throws
// std::invalid_argument. A feature's text becomes its object, else its list, else stays
// text; an empty text becomes {}. Any text of at least 10 characters starting with
// "0001-01-01" is dropped. With `requested`, only the keys it names stay, and a feature it
// names that holds no text is set to {}; without it every key counts as requested.
void ReduceModelDocument(json::object& doc, const json::object* requested, const ModelDocumentForm& form);

// The feature names of model rows (entity::TableSchema), or of their documents ("function" a
// list), each once, in the order first met.
json::array ModelFeatureUnion(const std::vector<Row>& rows);
json::array ModelFeatureUnion(const std::vector<json::object>& docs);

}  // namespace entity

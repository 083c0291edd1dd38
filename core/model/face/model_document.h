// The answered form of model documents, as the model list and read, the data acquisition's
// model reads and the per-asset record search build it.
#pragma once

#include <vector>

#include "lib/entity/row.h"
#include "lib/json/json.h"

namespace model::logic {

// Trims a stored model row to the model routes' answered form (entity::ReduceModelDocument
// with entity::kModelRouteForm): "function" as a list of feature names
// (a text that is no JSON list of texts throws), empty fixed keys and zero times dropped,
// feature columns decoded from JSON text, other keys dropped. With `keep`, only the keys
// it names stay, and only those features that it names are filled with {} when absent.
void CleanModelDocument(json::object& doc, const json::object* keep);

// The feature names of model rows (entity::TableSchema), each once, in the order first met.
json::array FeatureUnion(const std::vector<entity::Row>& rows);

}  // namespace model::logic

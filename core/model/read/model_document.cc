// The answered form of model documents, shared by the model list and read and by the data
// acquisition's model query: the clean-up of stored rows in the model routes' form (the
// reduction itself is lib/entity's, which the table-data model reads share).
#include <vector>

#include "core/model/face/model_document.h"
#include "lib/entity/model_document.h"

namespace model::logic {

void CleanModelDocument(json::object& doc, const json::object* keep) {
  entity::ReduceModelDocument(doc, keep, entity::kModelRouteForm);
}

json::array FeatureUnion(const std::vector<entity::Row>& rows) { return entity::ModelFeatureUnion(rows); }

}  // namespace model::logic

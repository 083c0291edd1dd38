// The models as a part of a project's backups: the model rows with their relations and
// dashboards, every model's record table and its archive copy.
#pragma once

#include <memory>

namespace frame {
class Graph;
}

namespace model {
namespace logic {
class TableSchema;
}

// Offered by the model module, after its logic is built (the restore's follow-up is its
// model-change announcement).
void OfferBackupPart(frame::Graph& graph, std::shared_ptr<const logic::TableSchema> models);

}  // namespace model

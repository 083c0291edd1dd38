#include "core/system_variable/backup_part.h"

#include <memory>
#include <vector>

#include "core/backup/face/part.h"
#include "lib/entity/kinds.h"

namespace system_variable {

void OfferBackupPart(app::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>("systemVariable", std::vector<const entity::Schema*>{&entity::SystemVariableSchema()}));
}

}  // namespace system_variable

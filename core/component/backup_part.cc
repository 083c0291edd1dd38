/*
 * Offers the graph one backup part, named "component", that covers the component schema and
 * nothing else.
 */
#include "core/component/backup_part.h"

#include <memory>
#include <vector>

#include "core/frame/backup/part.h"
#include "lib/entity/kinds.h"

namespace component {

void OfferBackupPart(frame::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>("component", std::vector<const entity::Schema*>{&entity::ComponentSchema()}));
}

}  // namespace component

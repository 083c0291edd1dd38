/*
 * Offers the graph one backup part, named "catalog", that covers the catalog schema and no other
 * kind.
 */
#include "core/catalog/backup_part.h"

#include <memory>
#include <vector>

#include "core/frame/backup/part.h"
#include "lib/entity/kinds.h"

namespace catalog {

void OfferBackupPart(frame::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>("catalog", std::vector<const entity::Schema*>{&entity::CatalogSchema()}));
}

}  // namespace catalog

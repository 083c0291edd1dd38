/*
 * Registers the site kind with the backup module, as one part built from the site schema alone.
 */
#include "core/site/backup_part.h"

#include <memory>
#include <vector>

#include "core/frame/backup/part.h"
#include "lib/entity/kinds.h"

namespace site {

void OfferBackupPart(frame::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>("site", std::vector<const entity::Schema*>{&entity::SiteSchema()}));
}

}  // namespace site

/*
 * Offers the graph one backup part, named "cron", that covers the kind entity::CycleConfig() and
 * no other.
 */
#include "core/log_retention/backup_part.h"

#include <memory>
#include <vector>

#include "core/frame/backup/part.h"
#include "lib/entity/kinds.h"

namespace log_retention {

void OfferBackupPart(frame::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>("cron", std::vector<const entity::Schema*>{&entity::CycleConfig()}));
}

}  // namespace log_retention

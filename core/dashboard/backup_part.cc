/*
 * Offers the backups one part named "dashboard", which covers three schemas together: the
 * dashboards, their focus rows and their drafts.
 */
#include "core/dashboard/backup_part.h"

#include <memory>
#include <vector>

#include "core/frame/backup/part.h"
#include "lib/entity/kinds.h"

namespace dashboard {

void OfferBackupPart(frame::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>("dashboard", std::vector<const entity::Schema*>{&entity::DashboardSchema(), &entity::DashboardStatusFocus(), &entity::DashboardDraftSchema()}));
}

}  // namespace dashboard

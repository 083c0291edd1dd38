/*
 * Registers the parent links and status focus rows as one backup part, under the key "tableData",
 * with the project's backups.
 */
#include "core/record/backup_part.h"

#include <memory>
#include <vector>

#include "core/frame/backup/part.h"
#include "lib/entity/kinds.h"

namespace record {

void OfferBackupPart(frame::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>("tableData", std::vector<const entity::Schema*>{&entity::TableDataParent(), &entity::TableDataStatusFocus()}));
}

}  // namespace record

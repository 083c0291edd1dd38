/*
 * Offers a single backup part, tableDataArchive, that covers both setting kinds, so archive and
 * clean settings are handled together under one name.
 */
#include "core/record/archive/backup_part.h"

#include <memory>
#include <vector>

#include "core/frame/backup/part.h"
#include "lib/entity/kinds.h"

namespace record::archive {

void OfferBackupPart(frame::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>("tableDataArchive", std::vector<const entity::Schema*>{&entity::ArchiveTableDataSettingSchema(), &entity::DeleteTableDataSettingSchema()}));
}

}  // namespace record::archive

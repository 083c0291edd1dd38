/*
 * Offers the departments to the project backup as one part named "dept", along with the step that
 * drops their cached hash in Redis.
 */
#include "core/dept/backup_part.h"

#include <memory>
#include <vector>

#include "core/frame/backup/part.h"
#include "lib/entity/kinds.h"

namespace dept {

void OfferBackupPart(frame::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>("dept", std::vector<const entity::Schema*>{&entity::DeptSchema()},
                                                                 backup::DropCachedHash(graph.redis, "dept")));
}

}  // namespace dept

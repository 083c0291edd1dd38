/*
 * Offers the roles to the backups as one part named "role", pairing the role schema with a
 * cached-hash drop through the graph's redis.
 */
#include "core/role/backup_part.h"

#include <memory>
#include <vector>

#include "core/frame/backup/part.h"
#include "lib/entity/kinds.h"

namespace role {

void OfferBackupPart(frame::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>("role", std::vector<const entity::Schema*>{&entity::RoleSchema()},
                                                                 backup::DropCachedHash(graph.redis, "role")));
}

}  // namespace role

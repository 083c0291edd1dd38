#include "core/user/backup_part.h"

#include <memory>
#include <vector>

#include "core/backup/face/part.h"
#include "lib/entity/kinds.h"

namespace user {

void OfferBackupPart(app::Graph& graph) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>("user", std::vector<const entity::Schema*>{&entity::UserSchema(), &entity::UserRole(), &entity::UserDept()}));
}

}  // namespace user

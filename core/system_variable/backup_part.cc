#include "core/system_variable/backup_part.h"

#include <memory>
#include <string>
#include <vector>

#include "core/frame/backup/part.h"
#include "lib/cache/caches.h"
#include "lib/cache/system_variable_cache.h"
#include "lib/entity/kinds.h"

namespace system_variable {

void OfferBackupPart(frame::Graph& graph) {
  auto caches = graph.Find<cache::Caches>();
  auto cached = caches ? caches->system_variables : nullptr;
  auto redis = graph.redis;
  backup::KindPart::After drop;
  if (cached && redis) {
    // Each variable the cache holds, as a write of it drops it (its uid index with it).
    drop = [cached, redis](const ctx::Context& c, const std::string& project) {
      for (const auto& id : cache::Fields(*redis, project, "system_variable")) cached->TriggerDelete(c, project, id);
    };
  }
  backup::OfferPart(graph, std::make_shared<backup::KindPart>(
                               "systemVariable", std::vector<const entity::Schema*>{&entity::SystemVariableSchema()},
                               std::move(drop)));
}

}  // namespace system_variable

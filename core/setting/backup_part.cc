#include "core/setting/backup_part.h"

#include <memory>
#include <vector>

#include "core/backup/face/part.h"
#include "lib/cache/caches.h"
#include "lib/cache/settings_cache.h"
#include "lib/entity/kinds.h"

namespace setting {

void OfferBackupPart(app::Graph& graph) {
  auto caches = graph.Find<cache::Caches>();
  backup::OfferPart(graph, std::make_shared<backup::KindPart>(
                               "setting", std::vector<const entity::Schema*>{&entity::SettingSchema()},
                               [caches](const ctx::Context& c, const std::string& project) {
                                 if (caches && caches->settings) caches->settings->TriggerDelete(c, project);
                               }));
}

}  // namespace setting

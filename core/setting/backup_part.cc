/*
 * Registers the settings' schema as a backup part, together with a callback that drops a project's
 * cached settings. The callback shares ownership of the writer, so the writer stays alive as long
 * as the callback does.
 */
#include "core/setting/backup_part.h"

#include <string>
#include <utility>
#include <vector>

#include "core/frame/backup/part.h"
#include "core/setting/logic_impl.h"
#include "lib/entity/kinds.h"

namespace setting {

void OfferBackupPart(frame::Graph& graph, std::shared_ptr<const logic::Writes> writes) {
  backup::OfferPart(graph, std::make_shared<backup::KindPart>(
                               "setting", std::vector<const entity::Schema*>{&entity::SettingSchema()},
                               [writes = std::move(writes)](const ctx::Context& c, const std::string& project) {
                                 writes->DropCache(c, project);
                               }));
}

}  // namespace setting

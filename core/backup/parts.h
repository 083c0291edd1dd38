// The local parts of a backup, for the domains that store a project's data in this
// service: each names its tables by record kind (the models' part also its record tables
// and their archive copies, the per-asset part the layout of every model's features) and
// drops, after a restore, what the caches hold of the rows it wrote.
#pragma once

#include <memory>

#include "core/backup/logic.h"
#include "lib/cache/change_notices.h"

namespace cache {
struct Caches;
}
namespace model::store {
class Reads;
class RecordLayouts;
}

namespace backup {

struct PartSources {
  std::shared_ptr<const model::store::Reads> models;
  std::shared_ptr<model::store::RecordLayouts> layouts;
  std::shared_ptr<cache::Caches> caches;  // may be null (no cache to drop)
  // Announces to every instance's process caches what a restore wrote: the project's
  // models, settings and acting users.
  cache::ChangeAnnouncer changes;
};

// In the order a restore writes them: the models before their records.
Parts LocalParts(const PartSources& sources);

}  // namespace backup

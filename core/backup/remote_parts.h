// The parts of a backup that the platform's other services keep: flows and flow
// tasks (flow service), data groups and data interfaces (data service), through
// platform/ops.
#pragma once

#include <memory>

#include "core/frame/backup/parts.h"

namespace platform::ops {
class Operations;
}
namespace setting::store {
class Dependency;
}

namespace backup {

// None without the platform's operations. A part's service counts as deployed while the
// deployment's dependency document lists it ("flow", "data-service").
RemoteParts PlatformParts(std::shared_ptr<const platform::ops::Operations> platform,
                          std::shared_ptr<const setting::store::Dependency> dependency);

}  // namespace backup

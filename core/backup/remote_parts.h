// The parts of a backup that the platform's other services keep: flows and flow
// tasks (flow service), data groups and data interfaces (data service), through
// platform/ops.
#pragma once

#include <memory>

#include "core/backup/logic.h"

namespace platform::ops {
class Operations;
}

namespace backup {

// None without the platform's operations.
RemoteParts PlatformParts(std::shared_ptr<const platform::ops::Operations> platform);

}  // namespace backup

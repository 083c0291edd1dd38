// The HTTP side of the records under "/core/safezone": the six routes of one record group,
// for administrators only (the route table declares it).
#pragma once

#include "core/safezone/logic_impl.h"
#include "core/router/record_group.h"

namespace safezone::handler {

using SafeZone = router::RecordGroup<logic::SafeZone>;

}  // namespace safezone::handler

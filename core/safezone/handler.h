// The HTTP side of the records under "/core/safezone": the six routes of one record group,
// for administrators only (the route table declares it).
#pragma once

#include "core/kit/record_group.h"
#include "core/safezone/logic_impl.h"

namespace safezone::handler {

using SafeZone = kit::RecordGroup<logic::SafeZone>;

}  // namespace safezone::handler

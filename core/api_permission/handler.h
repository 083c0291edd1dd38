// The HTTP side of the records under "/core/apipermission": the six routes of one record group,
// for administrators only (the route table declares it).
#pragma once

#include "core/api_permission/logic_impl.h"
#include "core/kit/record_group.h"

namespace api_permission::handler {

using APIPermission = kit::RecordGroup<logic::APIPermission>;

}  // namespace api_permission::handler

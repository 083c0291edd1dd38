// The records of refused API calls as their routes call them: the six operations of one
// record kind on the logic kit (logic_impl.h sets the time and user rewrites of a list).
#pragma once

#include "core/kit/record_logic.h"

namespace api_permission::logic {

using Page = kit::RecordPage;
// Codes: errors::codes::kNotFound (a change or delete of an id no record has).
using Records = kit::RecordLogic;

}  // namespace api_permission::logic

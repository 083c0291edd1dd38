// The configuration collections: the six operations of one collection, as the logic kit
// serves them.
#pragma once

#include "core/kit/record_logic.h"

namespace collection::logic {

using Page = kit::RecordPage;
using Records = kit::RecordLogic;

}  // namespace collection::logic

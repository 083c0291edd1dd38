// The configuration collections: the six operations of one collection, as the logic kit
// serves them.
#pragma once

#include "core/kit/record_logic.h"

namespace collection::logic {

using Page = kit::RecordPage;
// Codes: errors::codes::kBlankName and errors::codes::kNameTaken (a write's "name", a
// translation's "basic.name"), frame::codes::kBlankID and frame::codes::kIDTaken (a
// translation's "basic.code"); errors::codes::kNotFound (a delete of an id no record of a shared
// collection has; a change, or a read but of the tree structures, in a project without the
// table).
using Records = kit::RecordLogic;

}  // namespace collection::logic

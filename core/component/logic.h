// Custom components as their routes call them: each user's own library of components on
// the owned-records kit, the six operations with the caller's id (logic_impl.h implements
// them, names unique across the project).
#pragma once

#include "core/kit/owned_records.h"

namespace component::logic {

using Page = kit::RecordPage;
// Codes: errors::codes::kBlankName (a creation's name) and errors::codes::kNameTaken (a name a
// creation or change gives), errors::codes::kNotFound (a delete of an id no component has).
using Records = kit::OwnedRecords;

}  // namespace component::logic

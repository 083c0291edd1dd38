// The archive and clean of records as their routes call them: the settings tables
// ("/core/archive", "/core/clean") as six operations of one record kind on the logic kit,
// and a page of their lists. The runs, one-time and daily, and the restore are logic_impl.h's.
#pragma once

#include "core/kit/record_logic.h"

namespace record::archive::logic {

using Page = kit::RecordPage;
// Codes: errors::codes::kBlankName and errors::codes::kNameTaken (a creation's name, a name a
// change gives), errors::codes::kNotFound (a change or delete in a project without the table).
using Records = kit::RecordLogic;

}  // namespace record::archive::logic

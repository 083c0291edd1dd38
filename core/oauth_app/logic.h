// OAuth client applications as their routes call them: the six operations of one record
// kind on the logic kit (logic_impl.h sets the name check and the drawn credentials).
#pragma once

#include "core/kit/record_logic.h"

namespace oauth_app::logic {

using Page = kit::RecordPage;
// Codes: errors::codes::kBlankName and errors::codes::kNameTaken (a creation's name, a name a
// change gives), errors::codes::kNotFound (a change or delete of an id no application has).
using Records = kit::RecordLogic;

}  // namespace oauth_app::logic

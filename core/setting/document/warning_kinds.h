// The warning kinds every project's settings list: seven built in, or the configured
// `Warningkind` list in their place.
#pragma once

#include <string_view>

#include "lib/json/json.h"

namespace setting::logic {

// The reference list: `configured` decoded as a JSON list when it is not empty (a text
// that is no list throws), else the seven built-in kinds in their order.
json::array ReferenceWarningKinds(std::string_view configured);

// Appends to `stored`, in reference order, each reference kind whose "name" text no
// document of `stored` holds; entries already there are never changed. Answers whether
// any was appended.
bool MergeWarningKinds(json::array& stored, const json::array& reference);

}  // namespace setting::logic

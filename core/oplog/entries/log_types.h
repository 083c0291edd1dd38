// The log-type catalogue as the route "/core/log/type" answers it.
#pragma once

#include <string_view>

namespace oplog::logic {

// The catalogue document as JSON text.
std::string_view LogTypeCatalogue();

}  // namespace oplog::logic

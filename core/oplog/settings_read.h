// What the store asks of the settings beside the public checks of logic.h.
#pragma once

#include <string_view>

#include "lib/context/context.h"

namespace db {
class Client;
}

namespace oplog::logic {

// False only when the settings' logSaveRule maps the type to false.
bool TypeIsSaved(const ctx::Context& c, std::string_view project, std::string_view type, db::Client& db);

}  // namespace oplog::logic

// The project's first settings row as the log's rules read it. Reads setting's "setting"
// table.
#pragma once

#include <optional>
#include <string_view>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace oplog::logic {

// The columns of `projection` (every column when empty) of the project's first settings
// row as a document; none when the project has no settings row. Failures throw.
std::optional<json::object> FirstSetting(const ctx::Context& c, std::string_view project, db::Client& db,
                                         json::object projection = {});

}  // namespace oplog::logic

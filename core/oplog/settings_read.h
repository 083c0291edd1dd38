// The three settings that govern writing (save rule, count limit, levels), read once from
// the project's first settings row so that one entry needs one settings read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/json/json.h"

namespace db {
class Client;
}

namespace oplog::logic {

struct LogRules {
  int64_t max_count = 0;  // 0: no limit
  json::array levels;     // log.logLevel as stored
  json::object save_rule; // logSaveRule; empty when it could not be read
};

// A project without a settings row has no rule, limit or level. A failed read, or a "log"
// part that does not decode, throws; a save rule that does not decode keeps nothing out.
LogRules ReadLogRules(const ctx::Context& c, std::string_view project, db::Client& db);

// The name of the first level whose logType maps the type to the boolean true; empty when none.
std::string LevelOf(const LogRules& rules, std::string_view type);

// False only when the save rule maps the type to false.
bool TypeIsSaved(const LogRules& rules, std::string_view type);

// The save rule alone, as the store reads it (a projection on logSaveRule).
bool TypeIsSaved(const ctx::Context& c, std::string_view project, std::string_view type, db::Client& db);

}  // namespace oplog::logic

// What the system-variable store offers other domains' stores: a variable removed on the
// remover's transaction (a device model takes its own variable with it), one commit.
#pragma once

#include <string>
#include <string_view>

#include "lib/context/context.h"

namespace db {
class SimpleClient;
}

namespace system_variable::store {

// The variable `id` removed; no such variable is no change.
void DeleteVariableByTx(const ctx::Context& c, db::SimpleClient& tx, std::string_view project, const std::string& id);

}  // namespace system_variable::store

// The caller's user row as the access checks read it. Reads user's "user" table.
#pragma once

#include <optional>
#include <string>

#include "lib/context/context.h"
#include "lib/entity/row.h"

namespace db {
class Client;
}

namespace auth {

// The user's row; none for a user who is gone or a project without users.
std::optional<entity::Row> CallerRow(const ctx::Context& c, db::Client& db, const std::string& project,
                                     const std::string& user_id);

// Whether the user is an application user of the project that may act as the service:
// its row exists and entity::ActsForService holds (enabled, made by the root user). Read
// failures other than a missing row throw.
bool ActsForService(const ctx::Context& c, db::Client& db, const std::string& project, const std::string& user_id,
                    const std::string& root_user);

}  // namespace auth

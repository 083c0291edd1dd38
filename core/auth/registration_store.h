// The rows that tell a project exists: its registration row, or for a project registered
// before registrations were written, the root user's row. Reads user's registration and
// "user" tables.
#pragma once

#include <set>
#include <string>

namespace db {
class Client;
}

namespace auth {

// Whether the project holds its registration row or (a root user named) the root user's
// row; a project without the tables holds neither. Other read failures throw.
bool HoldsRegistration(db::Client& db, const std::string& project, const std::string& root_user);

// The projects holding a registration table or (a root user named) a users' table.
std::set<std::string> ProjectsWithRegistration(db::Client& db, const std::string& root_user);

}  // namespace auth

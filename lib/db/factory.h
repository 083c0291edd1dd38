// Building the SQL client from its settings. Only the composition root (core/app), tests
// and benchmarks include this header, so a change of the settings rebuilds this library
// and them, not every user of db::Client.
#pragma once

#include <memory>
#include <string>

#include "lib/db/client.h"
#include "lib/db/settings.h"

namespace db {

// Opens the database the settings name and pings it; throws when it cannot ("unknown db"
// for another DBType).
std::shared_ptr<Client> NewClient(const settings::Gorm& settings);

// The driver's connection string of each dialect's settings.
std::string DSN(const settings::MySQL& s);
std::string DSN(const settings::Postgres& s);
std::string DSN(const settings::Sqlite3& s);

}  // namespace db

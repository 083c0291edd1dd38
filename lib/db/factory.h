// Building the SQL client from its settings. Only the composition root (core/app), tests
// and benchmarks include this header, and it names the settings without their fields: a
// change of the settings rebuilds this library and whoever fills them in
// (lib/db/settings.h), not every user of db::Client.
#pragma once

#include <memory>
#include <string>

#include "lib/db/client.h"

namespace settings {
struct Gorm;
struct MySQL;
struct Postgres;
struct Sqlite3;
}  // namespace settings

namespace db {

// Opens the database the settings name and pings it; throws when it cannot ("unknown db"
// for another DBType).
std::shared_ptr<Client> NewClient(const settings::Gorm& settings);

// The driver's connection string of each dialect's settings.
std::string DSN(const settings::MySQL& s);
std::string DSN(const settings::Postgres& s);
std::string DSN(const settings::Sqlite3& s);

}  // namespace db

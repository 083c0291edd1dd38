// A consistent read of many tables while writers go on (a backup's export), and the
// tables a project's database holds.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

class Client;
class SimpleClient;

// Runs fc on one read-only transaction that sees every table as of its first read
// (SQLite: a deferred read transaction, which WAL keeps while writers commit; PostgreSQL:
// REPEATABLE READ READ ONLY; MariaDB: a consistent snapshot, read only); ends it when fc
// returns or throws. Inside fc use only the SimpleClient.
void ReadSnapshot(Client& db, const std::function<void(SimpleClient&)>& fc);

// The tables of a project's database, in name order; none when it has no database.
std::vector<std::string> TableNames(Client& db, std::string_view db_name);

}  // namespace db

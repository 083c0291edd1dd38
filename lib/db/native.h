// Statements on the C API of a SOCI session's own connection, for the engines whose
// SOCI backend does not serve (see native_sqlite.cc and native_mysql.cc).
#pragma once

#include <cstdint>
#include <vector>

#include "lib/db/sql.h"
#include "lib/entity/row.h"
#include "lib/entity/table.h"

namespace soci {
class session;
}

namespace db::native {

int64_t SqliteExec(soci::session& s, const Sql& sql);
std::vector<entity::Row> SqliteQuery(soci::session& s, const Sql& sql, const entity::TableDesc* type);

int64_t MysqlExec(soci::session& s, const Sql& sql);
std::vector<entity::Row> MysqlQuery(soci::session& s, const Sql& sql, const entity::TableDesc* type);

}  // namespace db::native

// How statements run on each engine's connections: the SOCI backend that opens them, the
// set-up of a new connection, and, for the engines whose SOCI backend does not serve,
// statements on the C API of the session's own connection (see native_sqlite.cc and
// native_mysql.cc). An engine's rules object hands out its driver.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/db/sql.h"
#include "lib/entity/row.h"
#include "lib/entity/table.h"

namespace soci {
class session;
class backend_factory;
}  // namespace soci

namespace db::native {

struct Driver {
  const soci::backend_factory& (*backend)();
  // Run once on every new connection after the rules' init statements; may be null.
  void (*opened)(soci::session& s);
  // Statements on the C API; both null: SOCI's own statements with bound parameters.
  int64_t (*exec)(soci::session& s, const Sql& sql);
  std::vector<entity::Row> (*query)(soci::session& s, const Sql& sql, const entity::TableDesc* type);
};

int64_t SqliteExec(soci::session& s, const Sql& sql);
std::vector<entity::Row> SqliteQuery(soci::session& s, const Sql& sql, const entity::TableDesc* type);

int64_t MysqlExec(soci::session& s, const Sql& sql);
std::vector<entity::Row> MysqlQuery(soci::session& s, const Sql& sql, const entity::TableDesc* type);

const Driver& SqliteDriver();
const Driver& MysqlDriver();
const Driver& PostgresDriver();

}  // namespace db::native

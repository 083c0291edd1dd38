// How statements run on each engine's connections: the SOCI backend that opens them, the
// set-up of a new connection, and statements on the C API of the session's own connection
// (see native_sqlite.cc, native_postgres.cc and native_mysql.cc). An engine's rules object hands out its driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "lib/db/flat_rows.h"
#include "lib/db/row_visit.h"
#include "lib/db/sql.h"
#include "lib/db/statement_cache.h"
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
  // The prepared-statement cache of a new connection, holding at most `bound`; may be null
  // (statements are then prepared for every run).
  std::unique_ptr<StatementCache> (*cache)(std::size_t bound);
  // Statements on the C API, with the connection's cache (null when it has none).
  int64_t (*exec)(soci::session& s, StatementCache* cache, const Sql& sql);
  std::vector<entity::Row> (*query)(soci::session& s, StatementCache* cache, const Sql& sql,
                                    const entity::TableDesc* type);
  // The same rows read as one flat table; null: the rows of `query`, flattened.
  FlatRows (*query_flat)(soci::session& s, StatementCache* cache, const Sql& sql,
                         const entity::TableDesc* type) = nullptr;
  // Frees what an idle connection caches (its pages); null: it keeps nothing worth freeing.
  void (*release_memory)(soci::session& s) = nullptr;
  // Statements sent together, their affected rows answered in order; null: the engine takes
  // one statement at a time.
  std::vector<int64_t> (*exec_batch)(soci::session& s, StatementCache* cache, std::span<const Sql> batch) = nullptr;
  // The rows handed to the visitor in place as the statement steps (row_visit.h), untyped;
  // null: the rows of `query` (typed), visited.
  void (*visit)(soci::session& s, StatementCache* cache, const Sql& sql, RowVisitor& visitor) = nullptr;
};

int64_t SqliteExec(soci::session& s, StatementCache* cache, const Sql& sql);
std::vector<entity::Row> SqliteQuery(soci::session& s, StatementCache* cache, const Sql& sql,
                                     const entity::TableDesc* type);
// SqliteQuery's rows as one flat table.
FlatRows SqliteQueryFlat(soci::session& s, StatementCache* cache, const Sql& sql, const entity::TableDesc* type);
// The rows of the statement in place, as sqlite3 steps to them.
void SqliteVisit(soci::session& s, StatementCache* cache, const Sql& sql, RowVisitor& visitor);

int64_t PostgresExec(soci::session& s, StatementCache* cache, const Sql& sql);
std::vector<entity::Row> PostgresQuery(soci::session& s, StatementCache* cache, const Sql& sql,
                                       const entity::TableDesc* type);
// The statements in one round trip, libpq's pipeline mode.
std::vector<int64_t> PostgresExecBatch(soci::session& s, StatementCache* cache, std::span<const Sql> batch);

int64_t MysqlExec(soci::session& s, StatementCache* cache, const Sql& sql);
std::vector<entity::Row> MysqlQuery(soci::session& s, StatementCache* cache, const Sql& sql,
                                    const entity::TableDesc* type);

const Driver& SqliteDriver();
const Driver& MysqlDriver();
const Driver& PostgresDriver();

}  // namespace db::native

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "lib/db/native.h"
#include "lib/db/sql_error.h"
#include "lib/db/values.h"

// SQLite statements run on the sqlite3 C API of the session's own connection: SOCI's
// SQLite backend turns every fetched value into text and back, which made a page read
// markedly slower than the engine itself, and it types expressions by text. The session,
// pool and transactions stay SOCI's.
namespace db::native {

namespace sqlite_detail {

// SOCI declares the sqlite3 API inside this namespace.
using namespace sqlite_api;

sqlite3* SqliteConn(soci::session& s) { return static_cast<soci::sqlite3_session_backend*>(s.get_backend())->conn_; }

[[noreturn]] void SqliteFail(sqlite3* db) {
  throw SqlError(Dialect::kSQLite, sqlite3_errmsg(db), sqlite3_extended_errcode(db), "");
}

struct Statement {
  sqlite3_stmt* st = nullptr;
  ~Statement() { sqlite3_finalize(st); }
};

void Prepare(sqlite3* db, const Sql& sql, Statement* out) {
  if (sqlite3_prepare_v2(db, sql.text.c_str(), static_cast<int>(sql.text.size()), &out->st, nullptr) != SQLITE_OK) {
    SqliteFail(db);
  }
  int i = 0;
  for (const auto& p : sql.params) {
    ++i;
    struct Visitor {
      sqlite3_stmt* st;
      int i;
      int operator()(std::monostate) const { return sqlite3_bind_null(st, i); }
      int operator()(const std::string& v) const {
        return sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      }
      int operator()(bool v) const { return sqlite3_bind_int64(st, i, v ? 1 : 0); }
      int operator()(int64_t v) const { return sqlite3_bind_int64(st, i, v); }
      int operator()(uint64_t v) const { return sqlite3_bind_int64(st, i, static_cast<sqlite3_int64>(v)); }
      int operator()(double v) const { return sqlite3_bind_double(st, i, v); }
      int operator()(const entity::Time& t) const { return (*this)(values::TimeText(t)); }
    };
    if (std::visit(Visitor{out->st, i}, p) != SQLITE_OK) SqliteFail(db);
  }
}

}  // namespace sqlite_detail

using namespace sqlite_detail;

int64_t SqliteExec(soci::session& s, const Sql& sql) {
  sqlite3* db = SqliteConn(s);
  Statement st;
  Prepare(db, sql, &st);
  int rc;
  while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) SqliteFail(db);
  return sqlite3_changes(db);
}

namespace sqlite_detail {

entity::Value SqliteColumn(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
      return values::StoredDouble(sqlite3_column_double(st, i));
    case SQLITE_NULL:
      return std::monostate{};
    case SQLITE_BLOB:
      return std::string(static_cast<const char*>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i));
    default:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
  }
}

}  // namespace sqlite_detail

std::vector<entity::Row> SqliteQuery(soci::session& s, const Sql& sql, const entity::TableDesc* type) {
  sqlite3* db = SqliteConn(s);
  Statement st;
  Prepare(db, sql, &st);
  const int n = sqlite3_column_count(st.st);
  std::vector<std::string> names(n);
  std::vector<const entity::Column*> columns(n, nullptr);
  for (int i = 0; i < n; ++i) {
    names[i] = sqlite3_column_name(st.st, i);
    if (type) columns[i] = type->FindColumn(names[i]);
  }
  std::vector<entity::Row> rows;
  int rc;
  while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
    entity::Row row;
    for (int i = 0; i < n; ++i) {
      if (type && columns[i] == nullptr) continue;  // the record type has no field for it
      entity::Value v = SqliteColumn(st.st, i);
      if (columns[i]) v = values::Typed(std::move(v), columns[i]->type);
      row.values.emplace_hint(row.values.end(), names[i], std::move(v));
    }
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) SqliteFail(db);
  return rows;
}

namespace sqlite_detail {

const soci::backend_factory& Backend() { return *soci::factory_sqlite3(); }

// SQLite reads a double-quoted name that is no column as a text literal, so a misspelt
// column would compare with its own name instead of failing; switch that off.
void StrictIdentifiers(soci::session& s) {
  sqlite3* db = SqliteConn(s);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

}  // namespace sqlite_detail

const Driver& SqliteDriver() {
  static const Driver driver{sqlite_detail::Backend, sqlite_detail::StrictIdentifiers, SqliteExec, SqliteQuery};
  return driver;
}

}  // namespace db::native

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/db/native.h"
#include "lib/db/sql.h"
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

// An owned statement handle, finalized when dropped.
struct Statement {
  sqlite3_stmt* st = nullptr;
  Statement() = default;
  explicit Statement(sqlite3_stmt* s) : st(s) {}
  Statement(Statement&& o) noexcept : st(std::exchange(o.st, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept {
    std::swap(st, o.st);
    return *this;
  }
  ~Statement() { sqlite3_finalize(st); }
};

using Cache = LruStatements<Statement>;

void Bind(sqlite3* db, sqlite3_stmt* st, const Sql& sql) {
  int i = 0;
  for (const auto& p : sql.params) {
    ++i;
    struct Visitor {
      sqlite3_stmt* st;
      int i;
      int operator()(std::monostate) const { return sqlite3_bind_null(st, i); }
      // The statement's texts outlive the run, whose end clears the bindings: SQLite reads
      // them where they lie (a page's data is megabytes).
      int operator()(const std::string& v) const {
        return sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
      }
      int operator()(bool v) const { return sqlite3_bind_int64(st, i, v ? 1 : 0); }
      int operator()(int64_t v) const { return sqlite3_bind_int64(st, i, v); }
      int operator()(uint64_t v) const { return sqlite3_bind_int64(st, i, static_cast<sqlite3_int64>(v)); }
      int operator()(double v) const { return sqlite3_bind_double(st, i, v); }
      int operator()(const entity::Time& t) const {
        const std::string text = values::TimeText(t);
        return sqlite3_bind_text(st, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      }
    };
    if (std::visit(Visitor{st, i}, p) != SQLITE_OK) SqliteFail(db);
  }
}

bool IsSchemaError(int rc) { return (rc & 0xff) == SQLITE_SCHEMA; }

// One run of a statement: taken from the connection's cache or prepared (and kept there),
// bound, and reset with its bindings cleared when the run ends, so a cached read holds no
// read transaction open between uses.
class Run {
 public:
  Run(sqlite3* db, Cache* cache, const Sql& sql) {
    const bool keep = cache != nullptr && !IsSchemaChange(sql.text);
    if (Statement* cached = keep ? cache->Find(sql.text) : nullptr) {
      st_ = cached->st;
    } else {
      sqlite3_stmt* raw = nullptr;
      const int rc = sqlite3_prepare_v2(db, sql.text.c_str(), static_cast<int>(sql.text.size()), &raw, nullptr);
      Statement prepared(raw);
      if (rc != SQLITE_OK) {
        prepare_rc_ = rc;
        return;
      }
      st_ = raw;
      Statement* kept = keep ? cache->Insert(sql.text, std::move(prepared)) : nullptr;
      if (kept == nullptr) owned_ = std::move(prepared);
    }
    Bind(db, st_, sql);
  }
  ~Run() {
    if (st_ != nullptr && owned_.st == nullptr) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // The prepare's failure code, SQLITE_OK when the statement is ready.
  int prepare_rc() const { return prepare_rc_; }
  sqlite3_stmt* st() const { return st_; }

 private:
  sqlite3_stmt* st_ = nullptr;
  Statement owned_;  // a statement the cache does not keep
  int prepare_rc_ = SQLITE_OK;
};

// Runs `body(st)` (which steps the statement and answers the last step's code) once, and
// once more on a statement prepared anew when the schema changed under it (another
// connection's DDL between the prepare and the run).
template <class Body>
void RunOnce(sqlite3* db, StatementCache* cache, const Sql& sql, Body&& body) {
  auto* statements = static_cast<Cache*>(cache);
  for (int attempt = 0;; ++attempt) {
    Run run(db, statements, sql);
    const int rc = run.prepare_rc() != SQLITE_OK ? run.prepare_rc() : body(run.st());
    if (rc == SQLITE_DONE) return;
    if (attempt == 0 && IsSchemaError(rc)) {
      if (statements != nullptr) statements->Erase(sql.text);
      continue;
    }
    SqliteFail(db);
  }
}

}  // namespace sqlite_detail

using namespace sqlite_detail;

int64_t SqliteExec(soci::session& s, StatementCache* cache, const Sql& sql) {
  sqlite3* db = SqliteConn(s);
  RunOnce(db, cache, sql, [](sqlite3_stmt* st) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    return rc;
  });
  return sqlite3_changes(db);
}

namespace sqlite_detail {

// The column is taken once as its value and read from there: each sqlite3_column_* call
// takes the connection's mutex, the value's own readers do not. That is sound because a
// statement and its connection are used by one thread at a time (the pool leases them).
entity::Value SqliteColumn(sqlite3_stmt* st, int i) {
  sqlite3_value* v = sqlite3_column_value(st, i);
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_value_int64(v));
    case SQLITE_FLOAT:
      return values::StoredDouble(sqlite3_value_double(v));
    case SQLITE_NULL:
      return std::monostate{};
    case SQLITE_BLOB:
      return std::string(static_cast<const char*>(sqlite3_value_blob(v)), sqlite3_value_bytes(v));
    default:
      return std::string(reinterpret_cast<const char*>(sqlite3_value_text(v)), sqlite3_value_bytes(v));
  }
}

}  // namespace sqlite_detail

// The rows a read makes room for at its first row.
constexpr size_t kReservedRows = 16;

std::vector<entity::Row> SqliteQuery(soci::session& s, StatementCache* cache, const Sql& sql,
                                     const entity::TableDesc* type) {
  sqlite3* db = SqliteConn(s);
  std::vector<entity::Row> rows;
  RunOnce(db, cache, sql, [&](sqlite3_stmt* st) {
    rows.clear();
    // The columns are read after the first step: a statement that the step prepared again
    // for a changed schema may have more of them than before.
    // The names stay the statement's own until its run ends.
    int n = -1;
    std::vector<std::string_view> names;
    std::vector<const entity::Column*> columns;
    std::vector<int> order;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (n < 0) {
        n = sqlite3_column_count(st);
        names.resize(n);
        columns.assign(n, nullptr);
        std::vector<bool> kept(n, true);
        for (int i = 0; i < n; ++i) {
          names[i] = sqlite3_column_name(st, i);
          if (type) columns[i] = type->FindColumn(names[i]);
          kept[i] = !type || columns[i] != nullptr;  // else the record type has no field for it
        }
        order = values::RowOrder(names, kept, false);
        rows.reserve(kReservedRows);
      }
      auto& row = rows.emplace_back().values;
      for (const int i : order) {
        entity::Value v = SqliteColumn(st, i);
        if (columns[i]) v = values::Typed(std::move(v), columns[i]->type);
        row.emplace_hint(row.end(), std::piecewise_construct, std::forward_as_tuple(names[i]),
                         std::forward_as_tuple(std::move(v)));
      }
    }
    return rc;
  });
  return rows;
}

FlatRows SqliteQueryFlat(soci::session& s, StatementCache* cache, const Sql& sql, const entity::TableDesc* type) {
  sqlite3* db = SqliteConn(s);
  FlatRows out;
  RunOnce(db, cache, sql, [&](sqlite3_stmt* st) {
    out = FlatRows{};
    // As in SqliteQuery: the columns are known after the first step, and those the record
    // type has no field for are left out.
    bool named = false;
    std::vector<int> kept;
    std::vector<const entity::Column*> columns;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (!named) {
        named = true;
        const int n = sqlite3_column_count(st);
        for (int i = 0; i < n; ++i) {
          const char* name = sqlite3_column_name(st, i);
          const entity::Column* column = type ? type->FindColumn(name) : nullptr;
          if (type && column == nullptr) continue;
          kept.push_back(i);
          columns.push_back(column);
          out.names.emplace_back(name);
        }
        // Room for several rows at once: each growth moves every value read so far.
        out.values.reserve(kept.size() * kReservedRows);
      }
      for (size_t k = 0; k < kept.size(); ++k) {
        if (columns[k]) {
          out.values.push_back(values::Typed(SqliteColumn(st, kept[k]), columns[k]->type));
        } else {
          out.values.push_back(SqliteColumn(st, kept[k]));
        }
      }
    }
    return rc;
  });
  return out;
}

void SqliteVisit(soci::session& s, StatementCache* cache, const Sql& sql, RowVisitor& visitor) {
  sqlite3* db = SqliteConn(s);
  RunOnce(db, cache, sql, [&](sqlite3_stmt* st) {
    // As in SqliteQuery: the columns are known after the first step. A retry after a
    // schema change starts over only when no row was handed yet (the step fails first).
    std::vector<ColumnView> views;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (views.empty()) {
        const int n = sqlite3_column_count(st);
        std::vector<std::string_view> names(n);
        for (int i = 0; i < n; ++i) names[i] = sqlite3_column_name(st, i);
        views.resize(n);
        visitor.Columns(names);
      }
      for (size_t i = 0; i < views.size(); ++i) {
        sqlite3_value* v = sqlite3_column_value(st, static_cast<int>(i));
        ColumnView& out = views[i];
        switch (sqlite3_value_type(v)) {
          case SQLITE_INTEGER:
            out.kind = ColumnView::Kind::kInt;
            out.integer = sqlite3_value_int64(v);
            break;
          case SQLITE_FLOAT:
            out.kind = ColumnView::Kind::kDouble;
            out.real = sqlite3_value_double(v);
            break;
          case SQLITE_NULL:
            out.kind = ColumnView::Kind::kNull;
            break;
          case SQLITE_BLOB: {
            const auto* bytes = static_cast<const char*>(sqlite3_value_blob(v));
            out.kind = ColumnView::Kind::kBytes;
            out.text = {bytes, static_cast<size_t>(sqlite3_value_bytes(v))};
            break;
          }
          default: {
            // The text first, then its length: the order SQLite asks for.
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
            out.kind = ColumnView::Kind::kText;
            out.text = {text, static_cast<size_t>(sqlite3_value_bytes(v))};
          }
        }
      }
      visitor.Row(views);
    }
    return rc;
  });
}

namespace sqlite_detail {

const soci::backend_factory& Backend() { return *soci::factory_sqlite3(); }

// What all SQLite connections of the process may keep, softly: 64 MiB.
constexpr sqlite3_int64 kSoftHeapLimit = sqlite3_int64{64} << 20;

void Opened(soci::session& s) {
  sqlite3* db = SqliteConn(s);
  // SQLite reads a double-quoted name that is no column as a text literal, so a misspelt
  // column would compare with its own name instead of failing; switch that off.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  // Plans that do not depend on bound values: else every bind of a LIKE pattern marks its
  // cached statement for a new prepare at the next step, so a kept "like ?" read was
  // prepared again on every run.
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
  // Beside each connection's own page bound (the rules' cache_size), the pages of every
  // connection of the process together: beyond it SQLite reuses cached pages rather than
  // allocating more.
  sqlite3_soft_heap_limit64(kSoftHeapLimit);
}

void ReleaseMemory(soci::session& s) { sqlite3_db_release_memory(SqliteConn(s)); }

}  // namespace sqlite_detail

namespace sqlite_detail {

std::unique_ptr<StatementCache> NewCache(std::size_t bound) { return std::make_unique<Cache>(bound); }

}  // namespace sqlite_detail

const Driver& SqliteDriver() {
  static const Driver driver{.backend = sqlite_detail::Backend,
                             .opened = sqlite_detail::Opened,
                             .cache = sqlite_detail::NewCache,
                             .exec = SqliteExec,
                             .query = SqliteQuery,
                             .query_flat = SqliteQueryFlat,
                             .release_memory = sqlite_detail::ReleaseMemory,
                             .visit = SqliteVisit};
  return driver;
}

}  // namespace db::native

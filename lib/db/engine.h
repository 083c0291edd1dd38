// The connection pool of one database and the running of statements on it. The driver
// (SOCI with its SQLite, PostgreSQL and MySQL backends) stays inside engine.cc.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/db/dialect.h"
#include "lib/db/flat_rows.h"
#include "lib/db/row_visit.h"
#include "lib/db/sql.h"
#include "lib/db/statement_cache.h"
#include "lib/entity/row.h"
#include "lib/entity/table.h"

namespace db {

struct EngineOptions {
  Dialect dialect = Dialect::kSQLite;
  std::string connect;  // the driver's connection string
  int64_t max_open = 0;      // 0 or less: the default pool size
  int64_t max_idle = 0;      // connections kept open between statements; 0 or less: none
  std::chrono::seconds max_lifetime{0};  // 0 or less: no limit
  int log_level = 3;         // 1 silent, 2 errors, 3 errors and slow statements, 4 every statement
  std::size_t statement_cache = 128;  // prepared statements kept per connection, where the driver keeps them
  // SQLite: how often the write-ahead log is checkpointed and truncated when nobody holds
  // it (see wal_keeper.h); 0: never.
  std::chrono::milliseconds wal_checkpoint_every{0};
  // SQLite: concurrent transactions share their commits (shared_commits.h).
  bool shared_commits = false;
};

using native::StatementStats;

// Runs statements on one connection. Failures throw SqlError.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual Dialect dialect() const = 0;
  // Affected rows.
  virtual int64_t Exec(const Sql& sql) = 0;
  // The rows, values typed by the columns of `type` when given, else by the driver.
  virtual std::vector<entity::Row> Query(const Sql& sql, const entity::TableDesc* type = nullptr) = 0;
  // The same rows as one flat table.
  virtual FlatRows QueryFlat(const Sql& sql, const entity::TableDesc* type = nullptr);
  // The same rows handed to the visitor one at a time as the driver reads them: in place
  // and untyped where the driver reads so, else as `Query` types them.
  virtual void Visit(const Sql& sql, const entity::TableDesc* type, RowVisitor& visitor);
  // The first column of the first row as an integer; 0 when there is none.
  virtual int64_t QueryInt(const Sql& sql) = 0;
  // The id the database assigned to the last insert on this connection.
  virtual int64_t LastInsertId() = 0;
  // Statements sent together, their affected rows answered in order: one round trip where
  // the driver pipelines them (PostgreSQL), else one statement at a time. The first refusal
  // is thrown once every answer is read; the statements after it did not run.
  virtual std::vector<int64_t> ExecBatch(std::span<const Sql> statements);
  // A write whose affected rows nobody reads. A transaction on a pipelining driver holds it
  // back and sends it with its next statement or its commit, in order, so its refusal shows
  // there; elsewhere it runs at once.
  virtual void Defer(const Sql& sql) { Exec(sql); }
};

class Transaction;

class Engine {
 public:
  // Opens the pool and pings the database; throws on failure.
  static std::shared_ptr<Engine> Open(const EngineOptions& options);
  virtual ~Engine() = default;

  virtual Dialect dialect() const = 0;
  // An executor that takes a pooled connection for each statement.
  virtual Executor& Pooled() = 0;
  // An executor that keeps one pooled connection until it is dropped, for statements
  // that must share a connection (an insert and its id).
  virtual std::unique_ptr<Executor> Hold() = 0;
  // Begins a transaction on a connection of its own, or, where the options share commits,
  // joins the shared transaction of the database in a savepoint of its own.
  virtual std::unique_ptr<Transaction> Begin() = 0;
  // Begins a read-only transaction over one snapshot, on a connection of its own.
  virtual std::unique_ptr<Transaction> BeginSnapshot() = 0;
  // Closes every connection; statements after this fail.
  virtual void Close() = 0;
  // The prepared-statement counts summed over the connections.
  virtual StatementStats statement_stats() const = 0;
  // Frees what the idle connections cache, where the driver caches (SQLite's pages), and
  // gives the allocator's free memory back to the system: for a database gone quiet.
  virtual void ReleaseIdleMemory() {}
};

// A transaction on one connection; dropped without Commit it rolls back.
class Transaction : public Executor {
 public:
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
};

// The "?" marks of our SQL as the dialect's driver takes them: numbered placeholders
// ("$1", "$2", ...) on PostgreSQL, leaving quoted identifiers and literals alone; unchanged
// on SQLite and MySQL.
std::string DriverText(const std::string& text, Dialect d = Dialect::kPostgres);

}  // namespace db

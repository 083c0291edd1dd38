// The project-scoped SQL data-access client: one object for the whole service, over
// SQLite, PostgreSQL or MySQL. Each call names the project (its database on MySQL, its
// schema on PostgreSQL, its database file on SQLite: project_files.h) and the table.
// Reads and bulk writes take a QueryOption, translated to SQL.
//
// Failures are thrown: a refused statement as a 400 ResponseError with code 100030001
// whose text is the database's message; a project or table missing under a read or write
// by id as code 100030002 "资源不存在". The healing operations of Client classify a
// failure, create or widen what is missing and run once more, never a third time.
// Values only ever travel as bound parameters; names are written as quoted identifiers.
// What differs between the engines is each engine's rules object (rules.h), never a test
// of the dialect in the operations.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/context/context.h"
#include "lib/db/dialect.h"
#include "lib/db/flat_rows.h"
#include "lib/db/query_option.h"
#include "lib/db/row_visit.h"
#include "lib/entity/layout.h"
#include "lib/entity/row.h"
#include "lib/entity/table.h"
#include "lib/util/time_words.h"

namespace db {

// A piece of SQL with its bound values (lib/db/sql.h), and one value.
struct Sql;
using Param = entity::Value;

// A row to write. With a record type the row is a typed record: its columns are the
// type's, its key is the primary-key column, and the partial updates skip zero values.
// Without one it is a map of column values: every key is written, NULL included.
// The times a type marks as storage-filled are written by the client: a creation time
// when a row is inserted without one, a modification time on insert and on every update.
struct Record {
  entity::Row row;
  const entity::TableDesc* type = nullptr;
};

// Where rows are read into: the record type keeps only its columns (in the projection,
// the sort and the values read) and lets a heal widen the table; without one the rows
// are maps of every selected column.
struct Holder {
  std::vector<entity::Row> rows;
  const entity::TableDesc* type = nullptr;
};

// Rows of one column set, each matched by its key: `values` holds, row after row, the key's
// value and then each column's, in the order of `columns`.
struct KeyedRows {
  std::string_view key;
  std::span<const std::string> columns;
  std::span<const Param> values;
  size_t size() const { return values.size() / (columns.size() + 1); }
};

// A table of a project and the record type it is created from.
struct TableSpec {
  std::string_view name;
  const entity::TableDesc* type = nullptr;
};

class SimpleClient {
 public:
  virtual ~SimpleClient() = default;

  virtual Dialect dialect() const = 0;
  // The column as an identifier of the dialect.
  std::string GetField(std::string_view field) const { return db::GetField(dialect(), field); }
  // "project.table", or the bare table on SQLite.
  std::string GetTableName(std::string_view project, std::string_view table) const;
  // The qualified table as the statements write it: two quoted identifiers (one on SQLite).
  std::string QuotedTable(std::string_view project, std::string_view table) const;

  // The longest table or column name the engine keeps as it is.
  entity::IdentifierLimit identifier_limit() const;
  // Whether DDL runs inside a transaction and rolls back with it (not on MySQL).
  bool transactional_ddl() const;
  // Whether statements run inside the process: see Rules::in_process.
  bool in_process() const;
  // The condition that the column holds a name the engine takes for the same table as
  // `name` (SQLite's table names ignore letter case).
  Sql SameTableName(std::string_view column, std::string_view name) const;

  // One of ErrDBNotExist, ErrTableNotExist, ErrUnknownColumn, ErrCachePlan, or err itself.
  std::exception_ptr CheckErr(std::string_view db_name, std::exception_ptr err) const;

  virtual void CreateDB(std::string_view db_name) = 0;
  virtual void DropDB(std::string_view db_name) = 0;
  // Creates the table from the description when it does not exist. Where DDL is
  // transactional the table and its indexes are one commit, as is UpdateTable's migration.
  virtual void CreateTable(const ctx::Context& c, std::string_view db_name, std::string_view table,
                           const entity::TableDesc& type) = 0;
  // Creates the table, or adds the columns and indexes it lacks; never changes a column.
  virtual void UpdateTable(const ctx::Context& c, std::string_view db_name, std::string_view table,
                           const entity::TableDesc& type) = 0;
  virtual void DropTable(std::string_view db_name, std::string_view table) = 0;
  virtual void DropColumn(std::string_view db_name, std::string_view table, std::string_view field) = 0;
  // A column changing kind (column_kind.h): `stored` describes the table as it is (the
  // column with its present kind, the primary key), `to` the column with its new kind.
  // CountUnconvertible answers how many stored values would not convert (0 without the
  // table or the column). ChangeColumnKind converts every value and changes the column, as
  // one commit where DDL is transactional; it throws ValuesWouldBeLost, nothing changed,
  // when some value would not convert.
  virtual int64_t CountUnconvertible(std::string_view db_name, std::string_view table,
                                     const entity::TableDesc& stored, const entity::Column& to) = 0;
  virtual void ChangeColumnKind(std::string_view db_name, std::string_view table, const entity::TableDesc& stored,
                                const entity::Column& to) = 0;

  // The row with the id into *out; false (out unchanged) when there is none.
  virtual bool Find(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                    entity::Row* out, const entity::TableDesc* type = nullptr) = 0;
  // `type`, where given, is the table's description: its indexes guide the conditions.
  virtual int64_t FindCount(const ctx::Context& c, std::string_view project, std::string_view table,
                            QueryOption filter, const entity::TableDesc* type = nullptr) = 0;
  // Rows appended to holder->rows; the total when withCount (or withoutBody) is set, else 0.
  virtual int64_t FindMany(const ctx::Context& c, std::string_view project, std::string_view table,
                           QueryOption query, Holder* holder) = 0;
  // FindMany's rows (read with the record type, which may be null) handed to the visitor
  // one at a time as the engine steps to them, with no row built where the engine reads in
  // place (its values then untyped: the reader applies the column's type), else typed as
  // FindMany types them: for long reads that turn each row into something else at once.
  // The option's count is not read.
  virtual void FindManyVisit(const ctx::Context& c, std::string_view project, std::string_view table,
                             QueryOption query, const entity::TableDesc* type, RowVisitor& visitor);

  // Inserts in one statement; database-assigned ids are written back into the records.
  virtual int64_t Create(const ctx::Context& c, std::string_view project, std::string_view table,
                         std::vector<Record>* records) = 0;
  virtual void DeleteByID(const ctx::Context& c, std::string_view project, std::string_view table,
                          const Param& id) = 0;
  // Refused without a condition.
  virtual int64_t DeleteFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                               QueryOption query) = 0;
  // Copies the rows of `from` that the query's filter selects into `to`, the columns of
  // `type` in one INSERT ... SELECT (an archive copy of the same kind); refused without a
  // condition. Answers the rows copied.
  virtual int64_t CopyFilter(const ctx::Context& c, std::string_view project, std::string_view from,
                             std::string_view to, const entity::TableDesc& type, QueryOption query) = 0;
  virtual int64_t Update(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                         const Record& item) = 0;
  virtual int64_t UpdateOne(const ctx::Context& c, std::string_view project, std::string_view table,
                            const Record& item) = 0;
  virtual int64_t UpdateMany(const ctx::Context& c, std::string_view project, std::string_view table,
                             QueryOption query, const Record& item) = 0;
  virtual int64_t Replace(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                          const Record& item) = 0;
  virtual int64_t ReplaceOne(const ctx::Context& c, std::string_view project, std::string_view table,
                             const Record& item) = 0;
  virtual int64_t ReplaceMany(const ctx::Context& c, std::string_view project, std::string_view table,
                              QueryOption query, const Record& item) = 0;
  // The list form of the replace family: every record inserted in one statement, a row
  // whose key exists overwritten instead. A query with conditions makes it one update
  // instead: of the rows holding the records' keys, those the conditions select are
  // overwritten; nothing is inserted.
  virtual int64_t Replace(const ctx::Context& c, std::string_view project, std::string_view table,
                          const std::vector<Record>& items) = 0;
  virtual int64_t ReplaceOne(const ctx::Context& c, std::string_view project, std::string_view table,
                             const std::vector<Record>& items) = 0;
  virtual int64_t ReplaceMany(const ctx::Context& c, std::string_view project, std::string_view table,
                              QueryOption query, const std::vector<Record>& items) = 0;
  // Sets each row's columns on the stored row of its key (a key without a row changes
  // nothing): statements of many rows where the engine joins them to the table
  // (PostgreSQL), else one prepared update run for every row. Values are bound as Update
  // binds a map's; a refusal fails the call, what it wrote rolls back with its transaction.
  virtual void UpdateRows(const ctx::Context& c, std::string_view project, std::string_view table,
                          const KeyedRows& rows);
  // Inside a transaction, runs fc under a savepoint: when fc throws, what it wrote is rolled
  // back to the savepoint, the transaction goes on with what came before, and the failure
  // is rethrown. Outside one, fc runs as it is (each statement its own commit).
  virtual void Savepoint(const std::function<void(SimpleClient&)>& fc) = 0;
  // As Savepoint for an fc that sends one write: in process without the savepoint, since
  // the engine undoes a refused statement alone and the transaction goes on (its SAVEPOINT
  // and RELEASE would be two statements more than the write).
  void OneStatement(const std::function<void(SimpleClient&)>& fc);
  // Runs fc with its writes held back and sent together, in order, with the statement that
  // follows them or the commit: one round trip where the engine pipelines statements
  // (PostgreSQL), one statement at a time elsewhere. Inside fc the deletes, the updates and
  // the inserts answer 0 rows (an insert writes no assigned id back into its records), and a
  // refusal shows at the next statement or the commit (the transaction then rolls back as it
  // would). A read or a write that needs its count sends what is held back first. Outside a
  // transaction fc runs on one of its own.
  virtual void Batch(const std::function<void(SimpleClient&)>& fc) { fc(*this); }
};

class Client : public SimpleClient {
 public:
  // Healing reads: a missing database or table reads as empty (FindByID: 100030002), a
  // missing column is added from the record type and the read runs once more.
  virtual bool FindByID(const ctx::Context& c, std::string_view project, std::string_view table, const Param& id,
                        entity::Row* out, const entity::TableDesc* type = nullptr) = 0;
  virtual int64_t Count(const ctx::Context& c, std::string_view project, std::string_view table, QueryOption filter,
                        const entity::TableDesc* type = nullptr) = 0;
  virtual int64_t FindFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                             QueryOption query, Holder* holder) = 0;
  // FindFilter's rows as one flat table, read with the record type (may be null) and healed
  // alike, for long reads of a few columns; answers the total when the option asks for it
  // (withCount). An option without body reads nothing and answers 0.
  virtual int64_t FindFilterFlat(const ctx::Context& c, std::string_view project, std::string_view table,
                              QueryOption query, const entity::TableDesc* type, FlatRows* out) = 0;
  // The read of a model's table, whose time columns the formats name.
  virtual int64_t FindFilterTable(const ctx::Context& c, std::string_view project, std::string_view table,
                                  QueryOption query, Holder* holder,
                                  const util::timeword::ColumnFormats& columns) = 0;
  virtual int64_t FindManyWithType(const ctx::Context& c, std::string_view project, std::string_view table,
                                   QueryOption query, const entity::TableDesc& type, Holder* holder) = 0;
  // FindFilter with one more condition of our own code (text with "?" marks and values)
  // required beside the option's filter: for a restriction too long to list as values
  // (a sub-select), which the engines' bound-parameter limits would refuse.
  virtual int64_t FindFilterAnd(const ctx::Context& c, std::string_view project, std::string_view table,
                                QueryOption query, Holder* holder, const Sql& also) = 0;
  // Rows and count under a condition of our own code (text with "?" marks and values).
  virtual void FindWhere(const ctx::Context& c, std::string_view project, std::string_view table,
                         Holder* holder, const Sql& condition) = 0;
  virtual int64_t CountWhere(const ctx::Context& c, std::string_view project, std::string_view table,
                             const Sql& condition) = 0;

  // Healing writes.
  virtual int64_t Save(const ctx::Context& c, std::string_view project, std::string_view table,
                       std::vector<Record>* records) = 0;
  virtual int64_t UpdateByID(const ctx::Context& c, std::string_view project, std::string_view table,
                             const Param& id, const Record& item) = 0;
  virtual int64_t UpdateModel(const ctx::Context& c, std::string_view project, std::string_view table,
                              const Record& item) = 0;
  virtual int64_t UpdateFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                               QueryOption query, const Record& item) = 0;
  virtual int64_t ReplaceByID(const ctx::Context& c, std::string_view project, std::string_view table,
                              const Param& id, const Record& item) = 0;
  virtual int64_t ReplaceModel(const ctx::Context& c, std::string_view project, std::string_view table,
                               const Record& item) = 0;
  virtual int64_t ReplaceFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                                QueryOption query, const Record& item) = 0;
  virtual int64_t ReplaceByID(const ctx::Context& c, std::string_view project, std::string_view table,
                              const std::vector<Record>& items) = 0;
  virtual int64_t ReplaceModel(const ctx::Context& c, std::string_view project, std::string_view table,
                               const std::vector<Record>& items) = 0;
  virtual int64_t ReplaceFilter(const ctx::Context& c, std::string_view project, std::string_view table,
                                QueryOption query, const std::vector<Record>& items) = 0;

  // For the write wrappers that heal a whole transaction: after err, creates the project
  // database and the table, or widens the table, from `type`. Answers null when the store
  // was created, ErrUnknownColumn after a widening (both: run once more), or err itself.
  virtual std::exception_ptr CheckErrAndCreate(const ctx::Context& c, std::string_view db_name,
                                               std::string_view table, const entity::TableDesc& type,
                                               std::exception_ptr err) = 0;
  // Creates the project database when err is a missing one.
  virtual void CreateDBOnErr(std::string_view db_name, std::exception_ptr err) = 0;

  // CreateTable for each table in order: a missing one is created from its record type,
  // an existing one is left as it is; stops at the first failure, the tables before it
  // created. Where DDL is transactional all of it is one commit.
  virtual void CreateTables(const ctx::Context& c, std::string_view db_name, std::span<const TableSpec> tables) = 0;
  // The projects holding a table of that name, in name order.
  virtual std::vector<std::string> ProjectsHolding(std::string_view table) = 0;
  // Adds the columns and indexes a table lacks, as UpdateTable does, but only to a table
  // that is there: one missing, or dropped by another writer meanwhile, stays missing.
  virtual void WidenExistingTable(std::string_view db_name, std::string_view table, const entity::TableDesc& type) = 0;

  // Runs fc on one transaction: commits when it returns, rolls back and rethrows what it
  // throws. The transaction holds one pooled connection: inside fc use only the
  // SimpleClient, and not after fc returns.
  virtual void Transaction(const std::function<void(SimpleClient&)>& fc) = 0;
  // Outside a transaction a batch is one of its own.
  void Batch(const std::function<void(SimpleClient&)>& fc) override {
    Transaction([&](SimpleClient& tx) { tx.Batch(fc); });
  }
  // Runs fc on one read-only transaction over a snapshot (the forms of lib/db/snapshot.h).
  virtual void ReadSnapshot(const std::function<void(SimpleClient&)>& fc) = 0;
  // The tables of a project's database, in name order; none when it has no database.
  virtual std::vector<std::string> TableNames(std::string_view db_name) = 0;

  // Closes the pool; failures are logged.
  virtual void Close() = 0;
};

}  // namespace db

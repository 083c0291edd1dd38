// The rules of one SQL engine: everything the statements of this layer write differently
// on SQLite, PostgreSQL and MySQL (identifier quoting, placeholders, DDL forms, date
// texts, the upsert, JSON paths, assigned keys, connection set-up) and how the engine's
// failures are classified. One object per engine, each in a file of its own
// (rules_sqlite.cc, rules_postgres.cc, rules_mysql.cc); the translation, the engine and
// the client ask it and never test which engine they speak. Internal to lib/db.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/db/dialect.h"
#include "lib/db/sql.h"
#include "lib/entity/layout.h"
#include "lib/entity/table.h"
#include "lib/json/json.h"

namespace db {

class SqlError;

namespace native {
struct Driver;
}

// What a refused statement says is missing.
enum class ErrorClass { kNone, kMissingDB, kMissingTable, kUnknownColumn, kCachePlan, kDuplicateKey };

class Rules {
 public:
  virtual ~Rules() = default;

  virtual Dialect dialect() const = 0;
  // The engine's name as DialectName gives it: "mysql", "postgres", "sqlite".
  virtual std::string_view name() const = 0;

  // Identifiers and literals. Plain members, not virtual: every column name of a
  // statement asks for them.
  char identifier_quote() const { return quote_; }
  // Whether the engine reads a backslash inside a string literal as an escape.
  bool backslash_escapes() const { return backslash_escapes_; }
  // The name as one identifier, quote characters inside doubled; a name that already is
  // one such identifier is written unchanged.
  void AppendField(std::string& out, std::string_view name) const {
    if (IsQuotedIdent(name)) {
      out.append(name);
    } else {
      AppendQuoted(out, name);
    }
  }
  std::string Field(std::string_view name) const;
  // The name as one identifier, always quoted.
  std::string QuoteIdent(std::string_view name) const;
  // A single-quoted string literal.
  std::string QuoteLiteral(std::string_view text) const;

  // Projects and tables. A project is a MySQL database or a PostgreSQL schema; on SQLite
  // a file of its own, chosen before the statements (project_files.h).
  // "project.table", or the bare table on SQLite.
  virtual std::string TableName(std::string_view project, std::string_view table) const = 0;
  // The table as the statements write it: quoted, qualified by its project where it can be.
  virtual std::string QuotedTable(std::string_view project, std::string_view table) const = 0;
  // Throws the 400 answer before any statement runs when the id cannot name a project.
  virtual void CheckProject(std::string_view project) const = 0;
  // The statements that make and remove a project; none on SQLite, whose files are made
  // and removed outside the statements.
  virtual std::optional<Sql> CreateProjectSql(std::string_view project) const = 0;
  virtual std::optional<Sql> DropProjectSql(std::string_view project) const = 0;
  // Whether a statement on a table of a project that does not exist reports a missing
  // table instead, so that healing must make the project too.
  virtual bool missing_table_may_hide_missing_project() const = 0;
  virtual Sql DropTableSql(const std::string& quoted_table) const = 0;
  // The statements that switch foreign-key checks off and back on around a drop, on the
  // one connection that drops; empty where the drop cascades by itself.
  struct ForeignKeySwitch {
    std::string_view off, on;
  };
  virtual ForeignKeySwitch ForeignKeyChecks() const = 0;

  // The longest table or column name the engine keeps as it is (in bytes on PostgreSQL,
  // in characters on MySQL); none on SQLite.
  virtual entity::IdentifierLimit identifier_limit() const { return {}; }
  // The condition that the column holds a name the engine takes for the same table as
  // `name`: equal, or equal but for ASCII letter case where table names ignore it.
  virtual Sql SameTableName(const std::string& quoted_column, std::string_view name) const;

  // DDL.
  // The column's SQL type; `indexed`: part of a key or an index.
  virtual std::string ColumnType(const entity::Column& c, bool indexed) const = 0;
  // Whether an auto-increment key is declared on its column ("PRIMARY KEY AUTOINCREMENT")
  // rather than as the table's key.
  virtual bool inline_auto_increment_key() const = 0;
  // Written after the column of an auto-increment key; empty where its type says it.
  virtual std::string_view auto_increment() const = 0;
  // Written after the column list of a new table.
  virtual std::string_view table_options() const = 0;
  // Whether CREATE INDEX takes IF NOT EXISTS.
  virtual bool index_if_not_exists() const = 0;
  // Whether an index marked to skip rows without a value is made partial: on SQLite, where
  // each index page an insert touches goes to the WAL and its sync; the PostgreSQL test
  // server (fsync off) showed no gain from it.
  virtual bool partial_index() const { return false; }
  // The condition of such an index: "<column> <> ''", which null and empty text fail. The
  // planner takes a partial index only for a read whose conditions hold the index's own, so
  // an equality with a value on the column states it too, in this same form.
  void AppendHasValue(std::string& out, std::string_view column) const {
    AppendField(out, column);
    out += " <> ''";
  }
  // Whether DDL runs inside a transaction and rolls back with it (MySQL commits every
  // DDL statement on its own).
  virtual bool transactional_ddl() const = 0;
  // Whether statements run inside the process (SQLite): one more statement in a
  // transaction costs no round trip, while each commit syncs the disk. On a server, every
  // statement of a transaction's frame (BEGIN, SAVEPOINT, COMMIT) is a round trip.
  virtual bool in_process() const { return false; }
  // Queries of what exists: the count of tables, one row per column or index name.
  virtual Sql TableExistsSql(std::string_view project, std::string_view table) const = 0;
  // One row per table of the project.
  virtual Sql TableNamesSql(std::string_view project) const = 0;
  // One row per project holding a table of that name (the engine's own schemas left out);
  // where projects share one file, one empty name when the file holds it.
  virtual Sql ProjectsHoldingSql(std::string_view table) const = 0;
  virtual Sql ColumnNamesSql(std::string_view project, std::string_view table) const = 0;
  virtual Sql IndexNamesSql(std::string_view project, std::string_view table) const = 0;

  // Conditions and reads.
  // Appends the column as compared with a time text ("2006-01-02 15:04:05"): the column
  // written as that text, or the bare column where stored times compare with it as they are.
  virtual void AppendTimeColumn(std::string& out, std::string_view field) const = 0;
  // Appends "<text at the dotted path inside the JSON column> = <value>" to s.
  virtual void AppendJsonEquality(Sql& s, std::string_view column, const std::vector<std::string_view>& path,
                                  const json::value& value) const = 0;
  // The text at the path inside the JSON column as an expression of literals only.
  virtual std::string JsonPathExpr(std::string_view column, const std::vector<std::string_view>& path) const = 0;
  // The date format of a grouping key ("$hour", ...) or of a "$dateToString" format
  // ("%Y-%m", ...); empty when there is none. `described`: the read of a model's table.
  virtual std::string_view DatePartFormat(std::string_view key) const = 0;
  virtual std::string_view DateToStringFormat(std::string_view format, bool described) const = 0;
  // The period of the column in the engine's format text.
  virtual std::string PeriodExpr(const std::string& column, std::string_view format, bool described) const = 0;
  // The LIMIT written before an OFFSET that has no limit; empty when OFFSET stands alone.
  virtual std::string_view no_limit() const = 0;

  // Writes.
  // The value an upsert brings for the column, and the value the existing row holds.
  virtual std::string IncomingValue(const std::string& quoted_column) const = 0;
  virtual std::string StoredValue(std::string_view table, const std::string& quoted_column) const = 0;
  // The clause that overwrites the row holding the same key with `sets` ("col = value",
  // joined by ","), or leaves it as it is when sets is empty.
  virtual Sql OnKeyConflict(const std::string& quoted_key, const Sql& sets) const = 0;
  // The update of `rows` rows of one column set joined to the table by their key, each row
  // bound as its key's value then its columns' (see Client::UpdateRows); empty where the
  // engine runs one prepared update per row. At most joined_update_rows(width) rows of
  // `width` values each go into one statement.
  virtual std::string JoinedUpdateText(const std::string& quoted_table, std::string_view key,
                                       std::span<const std::string> columns, size_t rows) const {
    return {};
  }
  virtual size_t joined_update_rows(size_t width) const { return 0; }
  // Appended to an insert so that it answers the keys it assigned; empty where they are
  // read after it on the same connection (LastInsertIdSql).
  virtual std::string Returning(const std::string& quoted_key) const = 0;
  virtual Sql LastInsertIdSql() const = 0;
  // The key assigned to the first of `rows` rows of one insert.
  virtual int64_t FirstAssignedId(int64_t last_insert_id, int64_t rows) const = 0;

  // Connections.
  // Run on every new connection.
  virtual std::vector<std::string_view> InitStatements() const = 0;
  virtual std::string_view BeginStatement() const = 0;
  // A read-only transaction that sees one snapshot of every table from its first read on.
  virtual std::string_view SnapshotBeginStatement() const = 0;
  // The "?" marks of our SQL as the driver takes them.
  virtual std::string DriverText(const std::string& text) const = 0;
  // Whether bytes are bound as bytea hex text ("\\x00ff"): statement values that go as text
  // would end at the first NUL byte.
  virtual bool binds_bytes_as_hex() const { return false; }
  // How statements run on the engine's connections.
  virtual const native::Driver& driver() const = 0;

  // Failures: what the refused statement says is missing.
  virtual ErrorClass Classify(const SqlError& e) const = 0;

 protected:
  Rules(char quote, bool backslash_escapes) : quote_(quote), backslash_escapes_(backslash_escapes) {}

 private:
  bool IsQuotedIdent(std::string_view name) const {
    if (name.size() < 2 || name.front() != quote_ || name.back() != quote_) return false;
    const std::string_view inner = name.substr(1, name.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] != quote_) continue;
      if (i + 1 >= inner.size() || inner[i + 1] != quote_) return false;
      ++i;
    }
    return true;
  }
  void AppendQuoted(std::string& out, std::string_view name) const {
    out.push_back(quote_);
    for (size_t start = 0;;) {
      const size_t at = name.find(quote_, start);
      if (at == std::string_view::npos) {
        out.append(name.substr(start));
        break;
      }
      out.append(name.substr(start, at + 1 - start));
      out.push_back(quote_);  // a quote inside the name is doubled
      start = at + 1;
    }
    out.push_back(quote_);
  }

  const char quote_;
  const bool backslash_escapes_;
};

// The part shared by the engines whose projects are databases or schemas: tables
// qualified by the project, project ids checked, what exists read from the information
// schema.
class ProjectSchemaRules : public Rules {
 public:
  using Rules::Rules;
  std::string TableName(std::string_view project, std::string_view table) const override;
  std::string QuotedTable(std::string_view project, std::string_view table) const override;
  void CheckProject(std::string_view project) const override;
  Sql TableExistsSql(std::string_view project, std::string_view table) const override;
  Sql TableNamesSql(std::string_view project) const override;
  Sql ProjectsHoldingSql(std::string_view table) const override;
  Sql ColumnNamesSql(std::string_view project, std::string_view table) const override;
};

const Rules& SQLiteRules();
const Rules& PostgresRules();
const Rules& MySQLRules();

// The rules of the dialect.
const Rules& RulesOf(Dialect d);

namespace rules_detail {

// One row of an engine's date formats: the key of a grouping or the "$dateToString"
// format, and the engine's format text.
struct DateFormat {
  std::string_view key, format;
};
// The format of the key; empty when the table has none.
std::string_view FindDateFormat(std::span<const DateFormat> table, std::string_view key);

// The upsert clause of the engines that write ON CONFLICT: the incoming row is EXCLUDED,
// the stored one the table's.
Sql OnConflict(const std::string& quoted_key, const Sql& sets);

// The shared forms of the engines that address JSON by a path text ("$."a"."b"").
void AppendJsonExtractEquality(const Rules& r, Sql& s, std::string_view column,
                               const std::vector<std::string_view>& path, const json::value& value);
std::string JsonExtractExpr(const Rules& r, std::string_view column, const std::vector<std::string_view>& path);

// The count of projects of the name, for the engines whose projects are databases or schemas.
Sql SchemaProjectExists(std::string_view project);

// The "?" marks as numbered placeholders "$1", "$2", ...
std::string NumberedMarks(const std::string& text);

}  // namespace rules_detail

}  // namespace db

// SQLite: a file holds the tables of one project (project_files.h), bare; times are stored as the local time
// text that the filters compare with; failures are told apart by their message only.
#include <array>

#include "lib/db/native.h"
#include "lib/db/rules.h"
#include "lib/db/sql_error.h"

namespace db {

namespace sqlite_rules {

using rules_detail::DateFormat;

constexpr std::array<DateFormat, 7> kDateParts = {{
    {"$hour", "%H"},
    {"$week", "%W"},
    {"$month", "%m"},
    {"$minute", "%M"},
    {"$dayOfWeek", "%w"},
    {"$dayOfYear", "%m-%d"},
    {"$dayOfMonth", "%d"},
}};

constexpr std::array<DateFormat, 6> kDateToString = {{
    {"%Y", "%Y"},
    {"%Y-%V", "%Y-%W"},
    {"%Y-%m", "%Y-%m"},
    {"%Y-%m-%d", "%Y-%m-%d"},
    {"%Y-%m-%dT%H:%M:00", "%Y-%m-%d %H:%M:00"},
    {"%Y-%m-%dT%H:00:00", "%Y-%m-%d %H:00:00"},
}};

bool Contains(const SqlError& e, std::string_view text) {
  return std::string_view(e.what()).find(text) != std::string_view::npos;
}

class SQLite final : public Rules {
 public:
  SQLite() : Rules('"', /*backslash_escapes=*/false) {}

  Dialect dialect() const override { return Dialect::kSQLite; }
  std::string_view name() const override { return "sqlite"; }

  std::string TableName(std::string_view, std::string_view table) const override { return std::string(table); }
  std::string QuotedTable(std::string_view, std::string_view table) const override { return QuoteIdent(table); }
  void CheckProject(std::string_view) const override {}  // the project chose the file already
  std::optional<Sql> CreateProjectSql(std::string_view) const override { return std::nullopt; }
  std::optional<Sql> DropProjectSql(std::string_view) const override { return std::nullopt; }
  bool missing_table_may_hide_missing_project() const override { return false; }
  Sql DropTableSql(const std::string& quoted_table) const override {
    return Sql{"DROP TABLE IF EXISTS " + quoted_table, {}};
  }
  ForeignKeySwitch ForeignKeyChecks() const override { return {}; }

  std::string ColumnType(const entity::Column& c, bool) const override {
    using entity::ColumnType;
    // Times are kept as the local time text that the filters compare with.
    switch (c.type) {
      case ColumnType::kText:
      case ColumnType::kTime:
      case ColumnType::kJson: return "text";
      case ColumnType::kBool:
      case ColumnType::kInt8:
      case ColumnType::kInt32:
      case ColumnType::kInt64:
      case ColumnType::kUint64: return "integer";
      case ColumnType::kDouble: return "real";
      case ColumnType::kBytes: return "blob";
    }
    return "text";
  }
  bool inline_auto_increment_key() const override { return true; }
  std::string_view auto_increment() const override { return ""; }
  std::string_view table_options() const override { return ""; }
  bool index_if_not_exists() const override { return true; }
  bool partial_index() const override { return true; }
  bool transactional_ddl() const override { return true; }
  bool in_process() const override { return true; }
  // SQLite's table names ignore letter case: so must the names compared with them.
  Sql SameTableName(const std::string& quoted_column, std::string_view name) const override {
    return Sql{"lower(" + quoted_column + ") = lower(?)", {std::string(name)}};
  }
  Sql TableExistsSql(std::string_view, std::string_view table) const override {
    return Sql{"SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(table)}};
  }
  Sql TableNamesSql(std::string_view) const override {
    return Sql{"SELECT name FROM sqlite_master WHERE type = 'table'", {}};
  }
  Sql ProjectsHoldingSql(std::string_view table) const override {
    return Sql{"SELECT '' AS name FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(table)}};
  }
  Sql ColumnNamesSql(std::string_view, std::string_view table) const override {
    return Sql{"SELECT name FROM pragma_table_info(?)", {std::string(table)}};
  }
  Sql IndexNamesSql(std::string_view, std::string_view table) const override {
    return Sql{"SELECT name FROM pragma_index_list(?)", {std::string(table)}};
  }

  void AppendTimeColumn(std::string& out, std::string_view field) const override {
    out += "strftime('%Y-%m-%d %H:%M:%S',";
    AppendField(out, field);
    out += ")";
  }
  void AppendJsonEquality(Sql& s, std::string_view column, const std::vector<std::string_view>& path,
                          const json::value& value) const override {
    rules_detail::AppendJsonExtractEquality(*this, s, column, path, value);
  }
  std::string JsonPathExpr(std::string_view column, const std::vector<std::string_view>& path) const override {
    return rules_detail::JsonExtractExpr(*this, column, path);
  }
  std::string_view DatePartFormat(std::string_view key) const override {
    return rules_detail::FindDateFormat(kDateParts, key);
  }
  std::string_view DateToStringFormat(std::string_view format, bool) const override {
    return rules_detail::FindDateFormat(kDateToString, format);
  }
  std::string PeriodExpr(const std::string& column, std::string_view format, bool) const override {
    return "strftime('" + std::string(format) + "'," + column + ")";
  }
  std::string_view no_limit() const override { return "-1"; }

  std::string IncomingValue(const std::string& quoted_column) const override { return "EXCLUDED." + quoted_column; }
  std::string StoredValue(std::string_view table, const std::string& quoted_column) const override {
    return QuoteIdent(table) + "." + quoted_column;
  }
  Sql OnKeyConflict(const std::string& quoted_key, const Sql& sets) const override {
    return rules_detail::OnConflict(quoted_key, sets);
  }
  std::string Returning(const std::string&) const override { return ""; }
  Sql LastInsertIdSql() const override { return Sql{"SELECT last_insert_rowid()", {}}; }
  // The last row's id: the ids of one insert count up to it.
  int64_t FirstAssignedId(int64_t last, int64_t rows) const override { return last - rows + 1; }

  // A write-ahead log that a checkpoint resets keeps at most 64 MiB of its file. Every
  // commit is synced before it is answered (the full level, named so that no build's
  // default can lower it). A connection caches at most 2 MiB of pages (the pool holds
  // many, and the files' pages stay in the system's cache).
  std::vector<std::string_view> InitStatements() const override {
    return {"PRAGMA busy_timeout = 10000", "PRAGMA journal_mode = WAL", "PRAGMA journal_size_limit = 67108864",
            "PRAGMA synchronous = FULL", "PRAGMA cache_size = -2048"};
  }
  // The write lock at once, so that a reading transaction that writes later cannot fail
  // to upgrade its lock.
  std::string_view BeginStatement() const override { return "BEGIN IMMEDIATE"; }
  // Deferred: the snapshot is taken at the first read, and WAL keeps it while writers go on.
  std::string_view SnapshotBeginStatement() const override { return "BEGIN DEFERRED"; }
  // SQLite binds "?" by position itself, and looks up every named placeholder among
  // those before it, so it keeps the marks.
  std::string DriverText(const std::string& text) const override { return text; }
  const native::Driver& driver() const override { return native::SqliteDriver(); }

  ErrorClass Classify(const SqlError& e) const override {
    // A project without a file of its own (project_files.h).
    if (Contains(e, "unknown database")) return ErrorClass::kMissingDB;
    if (Contains(e, "no such table:")) return ErrorClass::kMissingTable;
    if (Contains(e, "no such column:") || Contains(e, "has no column named")) return ErrorClass::kUnknownColumn;
    if (Contains(e, "UNIQUE constraint failed:")) return ErrorClass::kDuplicateKey;
    return ErrorClass::kNone;
  }
};

}  // namespace sqlite_rules

const Rules& SQLiteRules() {
  static const sqlite_rules::SQLite rules;
  return rules;
}

}  // namespace db

// MySQL (and MariaDB): a project is a database; indexed texts need a bounded type; the
// upsert names the incoming row by VALUES(); failures carry the server's error number.
#include <array>

#include "lib/db/native.h"
#include "lib/db/rules.h"
#include "lib/db/sql_error.h"
#include "lib/naming/store_names.h"

namespace db {

namespace mysql_rules {

using rules_detail::DateFormat;

constexpr std::array<DateFormat, 7> kDateParts = {{
    {"$hour", "%H"},
    {"$week", "%U"},
    {"$month", "%m"},
    {"$minute", "%i"},
    {"$dayOfWeek", "%w"},
    {"$dayOfYear", "%m-%d"},
    {"$dayOfMonth", "%d"},
}};

constexpr std::array<DateFormat, 6> kDateToString = {{
    {"%Y", "%Y"},
    {"%Y-%V", "%Y-%U"},
    {"%Y-%m", "%Y-%m"},
    {"%Y-%m-%d", "%Y-%m-%d"},
    {"%Y-%m-%dT%H:%M:00", "%Y-%m-%d %H:%i:00"},
    {"%Y-%m-%dT%H:00:00", "%Y-%m-%d %H:00:00"},
}};

// The largest row count MySQL takes in a LIMIT, for an OFFSET without a limit.
constexpr std::string_view kNoLimit = "18446744073709551615";

class MySQL final : public ProjectSchemaRules {
 public:
  // The default SQL mode reads backslashes inside literals as escapes.
  MySQL() : ProjectSchemaRules('`', /*backslash_escapes=*/true) {}

  Dialect dialect() const override { return Dialect::kMySQL; }
  std::string_view name() const override { return "mysql"; }

  std::optional<Sql> CreateProjectSql(std::string_view project) const override {
    return Sql{"CREATE DATABASE IF NOT EXISTS " + QuoteIdent(naming::SqlDatabase(project)) +
                   " DEFAULT CHARACTER SET = `utf8mb4`;",
               {}};
  }
  std::optional<Sql> DropProjectSql(std::string_view project) const override {
    return Sql{"DROP DATABASE IF EXISTS " + QuoteIdent(naming::SqlDatabase(project)) + ";", {}};
  }
  bool missing_table_may_hide_missing_project() const override { return true; }
  Sql DropTableSql(const std::string& quoted_table) const override {
    return Sql{"DROP TABLE IF EXISTS " + quoted_table + " CASCADE", {}};
  }
  // CASCADE is accepted and ignored: foreign keys are switched off instead.
  ForeignKeySwitch ForeignKeyChecks() const override {
    return {"SET FOREIGN_KEY_CHECKS = 0", "SET FOREIGN_KEY_CHECKS = 1"};
  }

  std::string ColumnType(const entity::Column& c, bool indexed) const override {
    using entity::ColumnType;
    switch (c.type) {
      case ColumnType::kText:
        if (c.size > 0) return "varchar(" + std::to_string(c.size) + ")";
        return indexed ? "varchar(255)" : "longtext";
      case ColumnType::kBool: return "boolean";
      case ColumnType::kInt8: return "tinyint";
      case ColumnType::kInt32: return "int";
      case ColumnType::kInt64: return "bigint";
      case ColumnType::kUint64: return "bigint unsigned";
      case ColumnType::kDouble: return "double";
      case ColumnType::kTime: return "datetime(3)";
      case ColumnType::kJson: return "json";
      case ColumnType::kBytes: return "longblob";
    }
    return "text";
  }
  bool inline_auto_increment_key() const override { return false; }
  std::string_view auto_increment() const override { return " AUTO_INCREMENT"; }
  std::string_view table_options() const override { return " DEFAULT CHARSET=utf8mb4"; }
  // The client reads the index list before it creates one.
  bool index_if_not_exists() const override { return false; }
  bool transactional_ddl() const override { return false; }  // every DDL statement commits
  entity::IdentifierLimit identifier_limit() const override { return {0, 64}; }
  Sql IndexNamesSql(std::string_view project, std::string_view table) const override {
    return Sql{"SELECT DISTINCT index_name AS name FROM information_schema.statistics "
               "WHERE table_schema = ? AND table_name = ?",
               {std::string(naming::SqlDatabase(project)), std::string(table)}};
  }

  void AppendTimeColumn(std::string& out, std::string_view field) const override {
    out += "DATE_FORMAT(";
    AppendField(out, field);
    out += ",'%Y-%m-%d %H:%i:%s')";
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
  // A model's table counts its weeks from Monday.
  std::string_view DateToStringFormat(std::string_view format, bool described) const override {
    if (described && format == "%Y-%V") return "%Y-%u";
    return rules_detail::FindDateFormat(kDateToString, format);
  }
  std::string PeriodExpr(const std::string& column, std::string_view format, bool) const override {
    return "DATE_FORMAT(" + column + ",'" + std::string(format) + "')";
  }
  std::string_view no_limit() const override { return kNoLimit; }

  std::string IncomingValue(const std::string& quoted_column) const override {
    return "VALUES(" + quoted_column + ")";
  }
  std::string StoredValue(std::string_view, const std::string& quoted_column) const override {
    return quoted_column;
  }
  Sql OnKeyConflict(const std::string& quoted_key, const Sql& sets) const override {
    Sql out{" ON DUPLICATE KEY UPDATE ", {}};
    if (sets.empty()) return out.Append(quoted_key + " = " + quoted_key);
    out += sets;
    return out;
  }
  std::string Returning(const std::string&) const override { return ""; }
  Sql LastInsertIdSql() const override { return Sql{"SELECT LAST_INSERT_ID()", {}}; }
  // LAST_INSERT_ID() is the first row's id of a multi-row insert.
  int64_t FirstAssignedId(int64_t last, int64_t) const override { return last; }

  std::vector<std::string_view> InitStatements() const override { return {"SET NAMES utf8mb4"}; }
  std::string_view BeginStatement() const override { return "BEGIN"; }
  std::string_view SnapshotBeginStatement() const override { return "START TRANSACTION WITH CONSISTENT SNAPSHOT, READ ONLY"; }
  std::string DriverText(const std::string& text) const override { return text; }
  const native::Driver& driver() const override { return native::MysqlDriver(); }

  ErrorClass Classify(const SqlError& e) const override {
    if (e.number() == 1049) return ErrorClass::kMissingDB;
    if (e.number() == 1146) return ErrorClass::kMissingTable;
    if (e.number() == 1062 || e.number() == 1586) return ErrorClass::kDuplicateKey;
    // 1054 also reports a column missing from a condition, an order or a grouping,
    // which no migration of the record would add: only the select, insert and update
    // lists count ("in 'field list'" on MySQL; 'SELECT', 'INSERT INTO', 'SET', 'UPDATE'
    // on MariaDB, which names a condition 'WHERE', 'ORDER BY', ...).
    if (e.number() == 1054) {
      const std::string_view text = e.what();
      for (std::string_view list : {"in 'field list'", "in 'SELECT'", "in 'INSERT INTO'", "in 'SET'", "in 'UPDATE'"}) {
        if (text.find(list) != std::string_view::npos) return ErrorClass::kUnknownColumn;
      }
    }
    return ErrorClass::kNone;
  }
};

}  // namespace mysql_rules

const Rules& MySQLRules() {
  static const mysql_rules::MySQL rules;
  return rules;
}

}  // namespace db

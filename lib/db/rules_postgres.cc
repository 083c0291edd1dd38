// PostgreSQL: a project is a schema; statements bind numbered parameters; times are
// timestamps that compare with time texts as they are; failures carry their SQLSTATE.
#include <algorithm>
#include <array>
#include <span>

#include "lib/db/condition.h"
#include "lib/db/native.h"
#include "lib/db/rules.h"
#include "lib/db/sql_error.h"
#include "lib/naming/store_names.h"

namespace db {

namespace postgres_rules {

using rules_detail::DateFormat;

// The texts are to_char patterns, in which MM is the month, so minutes take MI. A "$dayOfYear"
// period is month and day, "03-05" for March 5, not a running number.
constexpr std::array<DateFormat, 7> kDateParts = {{
    {"$hour", "HH24"},
    {"$week", "WW"},
    {"$month", "MM"},
    {"$minute", "MI"},
    {"$dayOfWeek", "D"},
    {"$dayOfYear", "MM-DD"},
    {"$dayOfMonth", "DD"},
}};

// Keys match as whole texts, and the "T" of a key comes out as a space: under "%Y-%m-%dT%H:00:00",
// 14:37 on May 6, 2024 becomes "2024-05-06 14:00:00". WW counts weeks from January 1, so January 1
// to 7 are week 01.
constexpr std::array<DateFormat, 6> kDateToString = {{
    {"%Y", "YYYY"},
    {"%Y-%V", "YYYY-WW"},
    {"%Y-%m", "YYYY-MM"},
    {"%Y-%m-%d", "YYYY-MM-DD"},
    {"%Y-%m-%dT%H:%M:00", "YYYY-MM-DD HH24:MI:00"},
    {"%Y-%m-%dT%H:00:00", "YYYY-MM-DD HH24:00:00"},
}};

class Postgres final : public ProjectSchemaRules {
 public:
  // A name holding the quote character, such as a"b, is written "a""b". PostgreSQL keeps the
  // letter case of quoted names, so each statement must spell a name alike.
  Postgres() : ProjectSchemaRules('"', /*backslash_escapes=*/false) {}

  Dialect dialect() const override { return Dialect::kPostgres; }
  std::string_view name() const override { return "postgres"; }

  std::optional<Sql> CreateProjectSql(std::string_view project) const override {
    return Sql{"CREATE SCHEMA IF NOT EXISTS " + QuoteIdent(naming::SqlDatabase(project)) + ";", {}};
  }
  // Without CASCADE the server refuses to drop a schema that still holds tables.
  std::optional<Sql> DropProjectSql(std::string_view project) const override {
    return Sql{"DROP SCHEMA IF EXISTS " + QuoteIdent(naming::SqlDatabase(project)) + " CASCADE;", {}};
  }
  bool missing_table_may_hide_missing_project() const override { return false; }
  Sql DropTableSql(const std::string& quoted_table) const override {
    return Sql{"DROP TABLE IF EXISTS " + quoted_table + " CASCADE", {}};
  }
  // The CASCADE of DropTableSql removes the foreign keys that point at the table, so there are no
  // checks to switch.
  ForeignKeySwitch ForeignKeyChecks() const override { return {}; }

  // The indexed flag is ignored because PostgreSQL indexes text without a declared length.
  std::string ColumnType(const entity::Column& c, bool) const override {
    using entity::ColumnType;
    switch (c.type) {
      case ColumnType::kText: return c.size > 0 ? "varchar(" + std::to_string(c.size) + ")" : "text";
      case ColumnType::kBool: return "boolean";
      case ColumnType::kInt8: return "smallint";
      // The serial types create the sequence that assigns the keys, which is why auto_increment()
      // adds nothing.
      case ColumnType::kInt32: return c.auto_increment ? "serial" : "integer";
      // PostgreSQL has no unsigned integers: both 64-bit kinds share bigint, whose largest value
      // is 2^63 - 1.
      case ColumnType::kInt64:
      case ColumnType::kUint64: return c.auto_increment ? "bigserial" : "bigint";
      case ColumnType::kDouble: return "double precision";
      case ColumnType::kTime: return "timestamp";
      case ColumnType::kJson: return "json";
      case ColumnType::kBytes: return "bytea";
    }
    return "text";
  }
  bool inline_auto_increment_key() const override { return false; }
  std::string_view auto_increment() const override { return ""; }  // the serial types
  std::string_view table_options() const override { return ""; }
  bool index_if_not_exists() const override { return true; }
  bool transactional_ddl() const override { return true; }
  // The limit counts bytes, so 40 two-byte letters (80 bytes) exceed it. The server cuts longer
  // names short, and two names with the same first 63 bytes would become one.
  entity::IdentifierLimit identifier_limit() const override { return {63, 0}; }  // NAMEDATALEN - 1 bytes
  // The names are bound as plain values to compare with the catalog, so they must not be quoted as
  // identifiers.
  Sql IndexNamesSql(std::string_view project, std::string_view table) const override {
    return Sql{"SELECT indexname AS name FROM pg_indexes WHERE schemaname = ? AND tablename = ?",
               {std::string(naming::SqlDatabase(project)), std::string(table)}};
  }

  // With no function around the column, an ordinary index on it stays usable.
  void AppendTimeColumn(std::string& out, std::string_view field) const override { AppendField(out, field); }
  void AppendJsonEquality(Sql& s, std::string_view column, const std::vector<std::string_view>& path,
                          const json::value& value) const override {
    // Parameters must be added in the order of their marks: path parts first, then the value. Path
    // a, b on column meta gives json_extract_path_text("meta"::json,?,?) = ?. The function returns
    // text, so the value is bound as text too.
    s.text += "json_extract_path_text(";
    AppendField(s.text, column);
    s.text += "::json";
    for (std::string_view part : path) {
      s.text += ",?";
      s.params.emplace_back(std::string(part));
    }
    s.text += ") = ?";
    s.params.emplace_back(value.is_null() ? Param{} : Param{DefaultText(value)});
  }
  std::string JsonPathExpr(std::string_view column, const std::vector<std::string_view>& path) const override {
    // Bound parts would get new parameter numbers in each copy of the expression, and PostgreSQL
    // would not see a selected and a grouped copy as the same.
    std::string out = "json_extract_path_text(" + QuoteIdent(column) + "::json";
    for (std::string_view part : path) out += "," + QuoteLiteral(part);
    return out + ")";
  }
  std::string_view DatePartFormat(std::string_view key) const override {
    return rules_detail::FindDateFormat(kDateParts, key);
  }
  std::string_view DateToStringFormat(std::string_view format, bool) const override {
    return rules_detail::FindDateFormat(kDateToString, format);
  }
  std::string PeriodExpr(const std::string& column, std::string_view format, bool described) const override {
    // The cast to DATE drops the time of day. The format goes between the quotes unescaped, so it
    // must hold no quote itself, as is true of the table texts above.
    return "to_char(" + column + (described ? "::DATE" : "") + ",'" + std::string(format) + "')";
  }
  std::string_view no_limit() const override { return ""; }

  std::string IncomingValue(const std::string& quoted_column) const override { return "EXCLUDED." + quoted_column; }
  std::string StoredValue(std::string_view table, const std::string& quoted_column) const override {
    // Inside ON CONFLICT DO UPDATE a bare column would be ambiguous between the stored row and
    // EXCLUDED.
    return QuoteIdent(table) + "." + quoted_column;
  }
  Sql OnKeyConflict(const std::string& quoted_key, const Sql& sets) const override {
    return rules_detail::OnConflict(quoted_key, sets);
  }
  // One UPDATE ... FROM (VALUES ...): a first row of empty reads of the table's own columns
  // types the list (bound values alone would make it text) and matches no row.
  std::string JoinedUpdateText(const std::string& quoted_table, std::string_view key,
                               std::span<const std::string> columns, size_t rows) const override {
    // For key id, column a and two rows, the list is the typed row, then (?,?),(?,?), named
    // core_new("id","a"). There must be at least one column, or SET would be empty. A key should
    // occur once per statement: PostgreSQL applies just one of several matching rows, and which
    // one is not defined.
    const std::string quoted_key = QuoteIdent(key);
    std::string names = quoted_key, sets;
    // WHERE false makes the subquery yield null with the column's type, and a null key equals no
    // row's key.
    std::string typed = "(SELECT " + quoted_key + " FROM " + quoted_table + " WHERE false)";
    for (const std::string& column : columns) {
      const std::string q = QuoteIdent(column);
      names += "," + q;
      sets += (sets.empty() ? "" : ",") + q + " = core_new." + q;
      typed += ",(SELECT " + q + " FROM " + quoted_table + " WHERE false)";
    }
    // One mark for the key plus one per column: two columns give "?,?,?".
    std::string marks = "?";
    for (size_t i = 0; i < columns.size(); ++i) marks += ",?";
    std::string text = "UPDATE " + quoted_table + " AS core_row SET " + sets + " FROM (VALUES (" + typed + ")";
    // The 3 covers the ",(" and ")" around each row's marks.
    text.reserve(text.size() + rows * (marks.size() + 3) + names.size() + 64);
    for (size_t r = 0; r < rows; ++r) text.append(",(").append(marks).append(")");
    return text + ") AS core_new(" + names + ") WHERE core_row." + quoted_key + " = core_new." + quoted_key;
  }
  // Bound values stay under the protocol's 65,535 per statement.
  size_t joined_update_rows(size_t width) const override { return std::min<size_t>(500, 60000 / width); }
  std::string Returning(const std::string& quoted_key) const override { return " RETURNING " + quoted_key; }
  // lastval() belongs to the session, so it must run on the connection that did the insert.
  Sql LastInsertIdSql() const override { return Sql{"SELECT lastval()", {}}; }
  // Takes the keys of one insert as consecutive: a last key of 12 after 3 rows gives 12 - 3 + 1 =
  // 10.
  int64_t FirstAssignedId(int64_t last, int64_t rows) const override { return last - rows + 1; }

  // Silences notices such as those IF NOT EXISTS sends when the object is already there.
  std::vector<std::string_view> InitStatements() const override { return {"SET client_min_messages TO warning"}; }
  std::string_view BeginStatement() const override { return "BEGIN"; }
  // Under the default READ COMMITTED level each statement would see a newer snapshot.
  std::string_view SnapshotBeginStatement() const override { return "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"; }
  // The other methods can append "?" freely, as numbering happens once over the whole text: "a = ?
  // AND b = ?" becomes "a = $1 AND b = $2".
  std::string DriverText(const std::string& text) const override { return rules_detail::NumberedMarks(text); }
  bool binds_bytes_as_hex() const override { return true; }
  const native::Driver& driver() const override { return native::PostgresDriver(); }

  ErrorClass Classify(const SqlError& e) const override {
    if (e.sqlstate() == "3F000") return ErrorClass::kMissingDB;
    if (e.sqlstate() == "42P01") return ErrorClass::kMissingTable;
    if (e.sqlstate() == "42703") return ErrorClass::kUnknownColumn;
    // The server raises this code when a prepared statement's result columns have changed since it
    // was planned, and also for other unsupported features.
    if (e.sqlstate() == "0A000") return ErrorClass::kCachePlan;
    if (e.sqlstate() == "23505") return ErrorClass::kDuplicateKey;
    return ErrorClass::kNone;
  }
};

}  // namespace postgres_rules

const Rules& PostgresRules() {
  // Built on the first call, which C++ makes thread-safe, and then shared by all callers; it is
  // const and holds no per-connection state.
  static const postgres_rules::Postgres rules;
  return rules;
}

}  // namespace db

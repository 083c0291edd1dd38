#include "lib/db/rules.h"

#include "lib/db/condition.h"
#include "lib/db/error_class.h"
#include "lib/db/values.h"
#include "lib/naming/store_names.h"

namespace db {

std::string Rules::Field(std::string_view name) const {
  std::string out;
  out.reserve(name.size() + 4);
  AppendField(out, name);
  return out;
}

Sql Rules::SameTableName(const std::string& quoted_column, std::string_view name) const {
  return Sql{quoted_column + " = ?", {std::string(name)}};
}

std::string Rules::QuoteIdent(std::string_view name) const {
  std::string out;
  out.reserve(name.size() + 4);
  AppendQuoted(out, name);
  return out;
}

std::string Rules::QuoteLiteral(std::string_view text) const {
  const bool escapes = backslash_escapes();
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back('\'');
    if (c == '\\' && escapes) out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string ProjectSchemaRules::TableName(std::string_view project, std::string_view table) const {
  return std::string(naming::SqlDatabase(project)) + "." + std::string(table);
}

std::string ProjectSchemaRules::QuotedTable(std::string_view project, std::string_view table) const {
  return QuoteIdent(naming::SqlDatabase(project)) + "." + QuoteIdent(table);
}

void ProjectSchemaRules::CheckProject(std::string_view project) const { ValidateProjectID(project); }

Sql ProjectSchemaRules::TableExistsSql(std::string_view project, std::string_view table) const {
  return Sql{"SELECT count(*) FROM information_schema.tables WHERE table_schema = ? AND table_name = ?",
             {std::string(naming::SqlDatabase(project)), std::string(table)}};
}

Sql ProjectSchemaRules::TableNamesSql(std::string_view project) const {
  return Sql{"SELECT table_name AS name FROM information_schema.tables WHERE table_schema = ?",
             {std::string(naming::SqlDatabase(project))}};
}

Sql ProjectSchemaRules::ProjectsHoldingSql(std::string_view table) const {
  return Sql{"SELECT DISTINCT table_schema AS name FROM information_schema.tables WHERE table_name = ? AND "
             "table_schema NOT IN ('information_schema', 'pg_catalog', 'mysql', 'performance_schema', 'sys')",
             {std::string(table)}};
}

Sql ProjectSchemaRules::ColumnNamesSql(std::string_view project, std::string_view table) const {
  return Sql{"SELECT column_name AS name FROM information_schema.columns WHERE table_schema = ? AND table_name = ?",
             {std::string(naming::SqlDatabase(project)), std::string(table)}};
}

const Rules& RulesOf(Dialect d) {
  switch (d) {
    case Dialect::kMySQL:
      return MySQLRules();
    case Dialect::kPostgres:
      return PostgresRules();
    case Dialect::kSQLite:
      break;
  }
  return SQLiteRules();
}

namespace rules_detail {

std::string_view FindDateFormat(std::span<const DateFormat> table, std::string_view key) {
  for (const auto& f : table) {
    if (f.key == key) return f.format;
  }
  return "";
}

Sql OnConflict(const std::string& quoted_key, const Sql& sets) {
  Sql out{" ON CONFLICT (" + quoted_key + ")", {}};
  if (sets.empty()) return out.Append(" DO NOTHING");
  out.Append(" DO UPDATE SET ");
  out += sets;
  return out;
}

void AppendJsonExtractEquality(const Rules& r, Sql& s, std::string_view column,
                               const std::vector<std::string_view>& path, const json::value& value) {
  s.text += "JSON_EXTRACT(";
  r.AppendField(s.text, column);
  s.text += ",?) = ";
  std::string text = "$";
  for (std::string_view part : path) (text += '.') += part;
  s.params.emplace_back(std::move(text));
  if (value.is_bool()) {
    s.text += value.get_bool() ? "true" : "false";
  } else {
    s.text += "?";
    s.params.push_back(ToParam(value));
  }
}

std::string JsonExtractExpr(const Rules& r, std::string_view column, const std::vector<std::string_view>& path) {
  // The column is written with backticks, which both engines of this form read.
  return "JSON_EXTRACT(" + MySQLRules().QuoteIdent(column) + "," + r.QuoteLiteral(JsonPathText(path)) + ")";
}

Sql SchemaProjectExists(std::string_view project) {
  return Sql{"SELECT count(*) FROM information_schema.schemata WHERE schema_name = ?",
             {std::string(naming::SqlDatabase(project))}};
}

std::string NumberedMarks(const std::string& text) {
  return values::ReplaceMarks(text, [](size_t n, std::string& out) { out += "$" + std::to_string(n + 1); });
}

}  // namespace rules_detail

}  // namespace db

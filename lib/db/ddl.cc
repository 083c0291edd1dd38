#include "lib/db/ddl.h"

namespace db {

namespace ddl_detail {

bool IsIndexed(const entity::TableDesc& desc, const entity::Column& c) {
  return c.primary_key || !desc.IndexesOf(c.name).empty();
}

// The column of an auto-increment key written as SQLite needs it: inline.
bool InlineSQLiteKey(Dialect d, const entity::Column& c) {
  return d == Dialect::kSQLite && c.primary_key && c.auto_increment;
}

std::string ColumnDefinition(Dialect d, const entity::TableDesc& desc, const entity::Column& c, bool adding) {
  std::string out = QuoteIdent(d, c.name) + " " + ColumnTypeSql(d, c, IsIndexed(desc, c));
  if (InlineSQLiteKey(d, c)) return out + " PRIMARY KEY AUTOINCREMENT";
  if (!adding && (c.not_null || c.primary_key)) out += " NOT NULL";
  if (d == Dialect::kMySQL && c.auto_increment) out += " AUTO_INCREMENT";
  return out;
}

}  // namespace ddl_detail

std::string ColumnTypeSql(Dialect d, const entity::Column& c, bool indexed) {
  using entity::ColumnType;
  const std::string sized = c.size > 0 ? "varchar(" + std::to_string(c.size) + ")" : "";
  switch (d) {
    case Dialect::kPostgres:
      switch (c.type) {
        case ColumnType::kText: return sized.empty() ? "text" : sized;
        case ColumnType::kBool: return "boolean";
        case ColumnType::kInt8: return "smallint";
        case ColumnType::kInt32: return c.auto_increment ? "serial" : "integer";
        case ColumnType::kInt64:
        case ColumnType::kUint64: return c.auto_increment ? "bigserial" : "bigint";
        case ColumnType::kDouble: return "double precision";
        case ColumnType::kTime: return "timestamp";
        case ColumnType::kJson: return "json";
        case ColumnType::kBytes: return "bytea";
      }
      break;
    case Dialect::kMySQL:
      switch (c.type) {
        case ColumnType::kText: return !sized.empty() ? sized : indexed ? "varchar(255)" : "longtext";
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
      break;
    case Dialect::kSQLite:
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
      break;
  }
  return "text";
}

Sql CreateTableSql(Dialect d, const std::string& quoted_table, const entity::TableDesc& desc) {
  std::string cols;
  std::string keys;
  bool inline_key = false;
  for (const auto& c : desc.columns) {
    if (!cols.empty()) cols += ",";
    cols += ddl_detail::ColumnDefinition(d, desc, c, false);
    inline_key |= ddl_detail::InlineSQLiteKey(d, c);
    if (c.primary_key) keys += (keys.empty() ? "" : ",") + QuoteIdent(d, c.name);
  }
  if (!keys.empty() && !inline_key) cols += ",PRIMARY KEY (" + keys + ")";
  std::string text = "CREATE TABLE IF NOT EXISTS " + quoted_table + " (" + cols + ")";
  if (d == Dialect::kMySQL) text += " DEFAULT CHARSET=utf8mb4";
  return Sql{text, {}};
}

Sql AddColumnSql(Dialect d, const std::string& quoted_table, const entity::TableDesc& desc,
                 const entity::Column& c) {
  entity::Column plain = c;
  plain.primary_key = false;
  plain.auto_increment = false;
  return Sql{"ALTER TABLE " + quoted_table + " ADD COLUMN " + ddl_detail::ColumnDefinition(d, desc, plain, true), {}};
}

Sql CreateIndexSql(Dialect d, std::string_view project, const std::string& quoted_table,
                   const entity::Index& index) {
  std::string cols;
  for (const auto& c : index.columns) {
    cols += (cols.empty() ? "" : ",") + QuoteIdent(d, c.name) + (c.descending ? " DESC" : "");
  }
  // MySQL has no IF NOT EXISTS for indexes; the caller checks the index list first.
  std::string text = std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX " +
                     (d == Dialect::kMySQL ? "" : "IF NOT EXISTS ") + QuoteIdent(d, index.name) + " ON " +
                     quoted_table + " (" + cols + ")";
  return Sql{text, {}};
}

Sql TableExistsSql(Dialect d, std::string_view project, std::string_view table) {
  if (d == Dialect::kSQLite) {
    return Sql{"SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(table)}};
  }
  return Sql{"SELECT count(*) FROM information_schema.tables WHERE table_schema = ? AND table_name = ?",
             {std::string(project), std::string(table)}};
}

Sql ColumnNamesSql(Dialect d, std::string_view project, std::string_view table) {
  if (d == Dialect::kSQLite) return Sql{"SELECT name FROM pragma_table_info(?)", {std::string(table)}};
  return Sql{"SELECT column_name AS name FROM information_schema.columns WHERE table_schema = ? AND table_name = ?",
             {std::string(project), std::string(table)}};
}

Sql IndexNamesSql(Dialect d, std::string_view project, std::string_view table) {
  switch (d) {
    case Dialect::kSQLite:
      return Sql{"SELECT name FROM pragma_index_list(?)", {std::string(table)}};
    case Dialect::kPostgres:
      return Sql{"SELECT indexname AS name FROM pg_indexes WHERE schemaname = ? AND tablename = ?",
                 {std::string(project), std::string(table)}};
    case Dialect::kMySQL:
      return Sql{"SELECT DISTINCT index_name AS name FROM information_schema.statistics "
                 "WHERE table_schema = ? AND table_name = ?",
                 {std::string(project), std::string(table)}};
  }
  return {};
}

}  // namespace db

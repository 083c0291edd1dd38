/*
 * Builds the statements that create and extend tables from their descriptions, as text without
 * bound parameters. Each function fetches the engine's Rules for quoting, types and optional
 * clauses, and assembles the rest itself; nothing is executed here. ColumnDefinition serves both
 * creating a table and adding a column, with a flag for what existing rows cannot accept. The
 * table name arrives already quoted, while column and index names are quoted here.
 */
#include "lib/db/ddl.h"

#include "lib/db/rules.h"
#include "lib/naming/store_names.h"

namespace db {

namespace ddl_detail {

bool IsIndexed(const entity::TableDesc& desc, const entity::Column& c) {
  return c.primary_key || !desc.IndexesOf(c.name).empty();
}

// An auto-increment key that the engine declares on its column.
bool InlineKey(const Rules& r, const entity::Column& c) {
  return r.inline_auto_increment_key() && c.primary_key && c.auto_increment;
}

std::string ColumnDefinition(const Rules& r, const entity::TableDesc& desc, const entity::Column& c, bool adding) {
  std::string out = r.QuoteIdent(c.name) + " " + r.ColumnType(c, IsIndexed(desc, c));
  // Returns early because the key is now declared on the column; CreateTableSql must then leave
  // out its own PRIMARY KEY clause, as a table can have only one.
  if (InlineKey(r, c)) return out + " PRIMARY KEY AUTOINCREMENT";
  // A column being added stays nullable even if described as not null, because the rows already
  // there have no value for it.
  if (!adding && (c.not_null || c.primary_key)) out += " NOT NULL";
  if (c.auto_increment) out += r.auto_increment();
  return out;
}

}  // namespace ddl_detail

std::string ColumnTypeSql(Dialect d, const entity::Column& c, bool indexed) {
  return RulesOf(d).ColumnType(c, indexed);
}

Sql CreateTableSql(Dialect d, const std::string& quoted_table, const entity::TableDesc& desc,
                   bool if_not_exists) {
  const Rules& r = RulesOf(d);
  std::string cols;
  std::string keys;
  bool inline_key = false;
  for (const auto& c : desc.columns) {
    if (!cols.empty()) cols += ",";
    cols += ddl_detail::ColumnDefinition(r, desc, c, false);
    inline_key |= ddl_detail::InlineKey(r, c);
    // Key columns are collected in the order of the description, so a key over a and b ends as
    // PRIMARY KEY (a,b).
    if (c.primary_key) keys += (keys.empty() ? "" : ",") + r.QuoteIdent(c.name);
  }
  if (!keys.empty() && !inline_key) cols += ",PRIMARY KEY (" + keys + ")";
  std::string text = std::string(if_not_exists ? "CREATE TABLE IF NOT EXISTS " : "CREATE TABLE ") + quoted_table +
                     " (" + cols + ")";
  text += r.table_options();
  return Sql{text, {}};
}

Sql AddColumnSql(Dialect d, const std::string& quoted_table, const entity::TableDesc& desc,
                 const entity::Column& c) {
  // Works on a copy with the key flags cleared, so that neither a key clause nor auto-increment is
  // written. The type still allows for indexes, which are looked up in desc by the column's name.
  entity::Column plain = c;
  plain.primary_key = false;
  plain.auto_increment = false;
  return Sql{"ALTER TABLE " + quoted_table + " ADD COLUMN " +
                 ddl_detail::ColumnDefinition(RulesOf(d), desc, plain, true),
             {}};
}

Sql CreateIndexSql(Dialect d, std::string_view project, const std::string& quoted_table,
                   const entity::Index& index) {
  const Rules& r = RulesOf(d);
  std::string cols;
  for (const auto& c : index.columns) {
    cols += (cols.empty() ? "" : ",") + r.QuoteIdent(c.name) + (c.descending ? " DESC" : "");
  }
  std::string text = std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX " +
                     (r.index_if_not_exists() ? "IF NOT EXISTS " : "") + r.QuoteIdent(index.name) + " ON " +
                     quoted_table + " (" + cols + ")";
  // A unique index leaves empty texts out wherever the engine can: they are no value.
  const bool partial = r.partial_index() || (index.unique && d == Dialect::kPostgres);
  // AppendHasValue also writes the condition that ConditionTranslator adds to equalities. The two
  // must stay the same, since an engine uses a partial index only when the query implies its
  // condition. On a unique index it also lets many rows hold an empty text without clashing.
  if (index.skips_empty && index.columns.size() == 1 && partial) {
    text += " WHERE ";
    r.AppendHasValue(text, index.columns.front().name);
  }
  return Sql{text, {}};
}

Sql DropIndexSql(Dialect d, std::string_view project, const std::string& quoted_table, std::string_view index) {
  const Rules& r = RulesOf(d);
  // MySQL's form names the table and has no IF EXISTS, so dropping an absent index fails there. On
  // Postgres an index belongs to a schema, here the one named for the project, and must be
  // qualified with it.
  switch (d) {
    case Dialect::kMySQL:
      return Sql{"DROP INDEX " + r.QuoteIdent(index) + " ON " + quoted_table, {}};
    case Dialect::kPostgres:
      return Sql{"DROP INDEX IF EXISTS " + r.QuoteIdent(naming::SqlDatabase(project)) + "." + r.QuoteIdent(index), {}};
    default:
      return Sql{"DROP INDEX IF EXISTS " + r.QuoteIdent(index), {}};
  }
}

}  // namespace db

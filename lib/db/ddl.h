// DDL from table descriptions: create a table, add the columns and indexes it lacks.
// Migrations only ever add: an existing column is never changed or narrowed here (a kind
// change with its values is the client's ChangeColumnKind). The forms of each engine are
// its rules' (rules.h), which also list what exists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/db/dialect.h"
#include "lib/db/sql.h"
#include "lib/entity/table.h"

namespace db {

// The column's SQL type in the dialect; `indexed`: it is part of a key or an index, which
// on MySQL needs a bounded text type.
std::string ColumnTypeSql(Dialect d, const entity::Column& c, bool indexed);

// "CREATE TABLE IF NOT EXISTS" with every column and the primary key; a plain
// "CREATE TABLE", which fails on an existing table, without `if_not_exists`.
Sql CreateTableSql(Dialect d, const std::string& quoted_table, const entity::TableDesc& desc,
                   bool if_not_exists = true);
// Adds one column, nullable, so that existing rows stay valid.
Sql AddColumnSql(Dialect d, const std::string& quoted_table, const entity::TableDesc& desc,
                 const entity::Column& c);
Sql CreateIndexSql(Dialect d, std::string_view project, const std::string& quoted_table,
                   const entity::Index& index);
// Drops the table's index of that name.
Sql DropIndexSql(Dialect d, std::string_view project, const std::string& quoted_table, std::string_view index);

}  // namespace db

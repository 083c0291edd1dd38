// Column and index descriptions of a stored table: what DDL needs to create the table or
// add a missing column or index. The record kinds derive theirs from their field tables;
// run-time layouts (lib/entity/layout.h) build the same description from model
// definitions, adding the member name and the JSON value kind of each column.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace entity {

// The SQL type of a column, as a kind; each dialect picks its own spelling.
enum class ColumnType {
  kText,    // character data; Column::size > 0 limits the length
  kBool,
  kInt8,
  kInt32,
  kInt64,
  kUint64,  // unsigned, used for the auto-increment ids of link tables
  kDouble,
  kTime,    // date and time
  kJson,    // the database's JSON type where it has one, else text
  kBytes,
};

// How a run-time layout member reads and writes its value in the JSON form of a row.
// kNone: a column of a fixed kind, whose JSON form comes from its field table.
enum class ValueKind {
  kNone,
  kText,
  kInt,         // 64-bit signed integer
  kFloat,       // 64-bit floating point
  kBool,
  kOptTime,     // RFC 3339 text; an unset time is NULL and counts as empty
  kTime,        // RFC 3339 text; an unset time is the zero time and is always written
  kBytes,       // a list of numbers 0-255 in JSON, a byte string in the row
  kJsonText,    // any JSON value, kept in the row as its text
  kJsonObject,  // a JSON object, kept in the row as its text
};

struct Column {
  std::string name{};
  ColumnType type = ColumnType::kText;
  int size = 0;  // maximum characters of a text column; 0: unlimited
  bool not_null = false;
  bool primary_key = false;
  bool auto_increment = false;
  std::string comment{};
  std::string json_key{};  // the key of the column when a whole row is written as JSON
  // Times that storage fills: the current time on insert when the row has none, and on
  // every update as well.
  bool fill_on_insert = false;
  bool fill_on_update = false;
  // Run-time layouts: the member name (the column upper-cased, every "-" removed), the
  // value kind of the JSON form, and whether the JSON form leaves an empty value out.
  std::string member{};
  ValueKind value_kind = ValueKind::kNone;
  bool omit_empty = false;
  // A NULL reads as null instead of the kind's zero: for numbers and booleans a writer may
  // leave unset, where a 0 or false would be a value nobody gave.
  bool null_reads_null = false;

  bool operator==(const Column&) const = default;
};

struct IndexColumn {
  std::string name;
  bool descending = false;

  bool operator==(const IndexColumn&) const = default;
};

struct Index {
  std::string name;
  bool unique = false;
  std::vector<IndexColumn> columns;  // in index order
  // Rows whose one column holds no value (null or empty text) are left out of the index
  // where the engine can: a column most rows leave without one costs no index write for
  // them. A lookup of a value finds its rows through the index all the same.
  bool skips_empty = false;

  bool operator==(const Index&) const = default;
};

struct TableDesc {
  std::string name;
  std::vector<Column> columns;  // in table order
  std::vector<Index> indexes;
  // Indexes whose names begin with it are the layout's own: a migration drops one of them
  // that the layout no longer lists (a field that stopped being unique). Empty: none.
  std::string owned_index_prefix{};

  bool operator==(const TableDesc&) const = default;

  const Column* FindColumn(std::string_view column) const {
    for (const auto& c : columns) {
      if (c.name == column) return &c;
    }
    return nullptr;
  }
  const Index* FindIndex(std::string_view index) const {
    for (const auto& i : indexes) {
      if (i.name == index) return &i;
    }
    return nullptr;
  }
  // The indexes that hold the column, in declared order.
  std::vector<const Index*> IndexesOf(std::string_view column) const {
    std::vector<const Index*> out;
    for (const auto& i : indexes) {
      for (const auto& c : i.columns) {
        if (c.name == column) {
          out.push_back(&i);
          break;
        }
      }
    }
    return out;
  }
};

}  // namespace entity

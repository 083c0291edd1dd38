// Rows read as one flat table: the column names once and the values row after row, with no
// map per row, for long reads of a few columns.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/entity/row.h"

namespace db {

struct FlatRows {
  std::vector<std::string> names;     // the columns as read, in the statement's order
  std::vector<entity::Value> values;  // names.size() of them per row

  size_t size() const { return names.empty() ? 0 : values.size() / names.size(); }
  const entity::Value& At(size_t row, size_t column) const { return values[row * names.size() + column]; }
  // The position of the column among the names, the first of equal ones as a row map keeps
  // it; npos when it was not read.
  size_t Find(std::string_view name) const {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return std::string_view::npos;
  }
};

// Rows read with a map each, flat: their columns by name, NULL where a row lacks one.
inline FlatRows Flattened(const std::vector<entity::Row>& rows) {
  std::set<std::string, std::less<>> names;
  for (const entity::Row& row : rows) {
    for (const auto& [name, _] : row.values) names.insert(name);
  }
  FlatRows out;
  out.names.assign(names.begin(), names.end());
  out.values.reserve(rows.size() * out.names.size());
  for (const entity::Row& row : rows) {
    for (const std::string& name : out.names) out.values.push_back(row.Get(name));
  }
  return out;
}

}  // namespace db

// A read that hands each row to its reader as the engine steps to it, with no row map, no
// owned copy of a text and no list of rows: for long reads that turn every row into
// something else at once (a backup's module file). The values are views into the engine's
// current row and hold only until the next row is handed over.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/entity/row.h"

namespace db {

// One column of the current row, as the engine holds it: an integer, a double, a text or
// bytes in place, or (from a driver without an in-place read) the typed value it built.
struct ColumnView {
  enum class Kind { kNull, kInt, kDouble, kText, kBytes, kValue };
  Kind kind = Kind::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string_view text;                 // kText and kBytes
  const entity::Value* value = nullptr;  // kValue

  // The value a row map would hold before the column's type is applied (a double the
  // engine holds as NaN or infinite reads as null, as in every read).
  entity::Value ToValue() const;
};

class RowVisitor {
 public:
  virtual ~RowVisitor() = default;
  // The columns as the statement names them, once before the first row; not called when
  // the read finds no row.
  virtual void Columns(std::span<const std::string_view> names) = 0;
  // The row's values, one per column named.
  virtual void Row(std::span<const ColumnView> values) = 0;
};

// Rows already read, handed over as a visit does (the form of engines without an in-place
// read): each row's columns by name, in the order of the first row's map.
void VisitRows(const std::vector<entity::Row>& rows, RowVisitor& visitor);

}  // namespace db

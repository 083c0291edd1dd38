// A stored column changing kind: which values carry over, and the refusal when some would
// not. The change itself is the client's ChangeColumnKind (client.h).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/entity/row.h"
#include "lib/entity/table.h"

namespace db {

// Whether two column kinds store their values alike, so that no value needs converting.
bool SameStoredKind(entity::ColumnType a, entity::ColumnType b);

// The value as a column of kind `to` holds it, or nullopt when it would not survive the
// change: a text that is not a number (or not a time, not a truth value), a fraction or an
// integer beyond 2^53 in the other number kind, a time or bytes into anything but bytes.
// NULL and the empty text become NULL: neither holds a value to lose.
std::optional<entity::Value> ConvertToKind(const entity::Value& v, entity::ColumnType to);

// ChangeColumnKind's refusal: `lost` stored values of `column` would not convert.
class ValuesWouldBeLost : public std::runtime_error {
 public:
  ValuesWouldBeLost(std::string column, int64_t lost);
  const std::string& column() const { return column_; }
  int64_t lost() const { return lost_; }

 private:
  std::string column_;
  int64_t lost_;
};

}  // namespace db

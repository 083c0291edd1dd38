// Documents of rows read positionally (db::FlatRows): the kind's conversion without a map
// per row, each field's column found once per read.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "lib/entity/credential.h"
#include "lib/entity/row.h"
#include "lib/entity/schema.h"

namespace entity {

// Where a kind's columns lie among the names of a read: the position of each field's
// column (the first of equal names), kNone where it was not read.
class ColumnPositions {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  ColumnPositions(const Schema& kind, const std::vector<std::string>& names);

  const Schema& kind() const { return *kind_; }
  // The position of the column of kind().fields()[field].
  size_t At(size_t field) const { return at_[field]; }

 private:
  const Schema* kind_;
  std::vector<size_t> at_;
};

// The document FromEntity makes of a row whose columns are `values`, in the order of the
// names the positions were found among, with no related rows and nothing carried. A
// field's hook is given a row holding its own column only.
boost::json::object FromColumns(const ColumnPositions& at, const Value* values, const CredentialKey& key = {});

// The members FromColumns gives field `f` of the kind on a row whose column of it is NULL
// or not read: what every such row shares.
boost::json::object FromNullColumn(const Schema& kind, const Field& f, const CredentialKey& key = {});

// The document value of a scalar column: its flag, number or text; null for a time.
boost::json::value ScalarJson(const Value& v);

// The same row with a map: the columns `names` (the first of equal ones) holding `values`.
Row RowOfColumns(const std::vector<std::string>& names, const Value* values);

}  // namespace entity

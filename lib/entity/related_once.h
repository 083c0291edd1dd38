// The documents of a page of rows that name few related rows: each related row is
// converted once for the page and its document copied into every row naming it, instead
// of being converted again under each row.
#pragma once

#include <boost/json/object.hpp>

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "lib/entity/row.h"

namespace entity {

class Schema;

class RelatedOnce {
 public:
  // Related rows of one relation and one id must be alike across the page (they come from
  // one read of their kind).
  explicit RelatedOnce(const Schema& kind) : kind_(kind) {}

  // kind.FromEntity(row), with the related documents converted once per relation and id.
  // A row whose related rows are not plain relations of the kind, or whose conversion
  // fails, takes the whole conversion (which words the failure as it does for one row).
  // The row is left as it was.
  boost::json::object Document(Row& row);

 private:
  using Key = std::pair<std::string, std::string>;  // relation, id
  const Schema& kind_;
  bool checked_ = false, plain_kind_ = false;
  std::map<Key, boost::json::object, std::less<>> done_;
};

}  // namespace entity

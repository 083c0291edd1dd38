// The keys a partial update sets to null, as the columns to clear: checked against the
// kind before anything is written, so that a body never names a column the update would
// not otherwise touch.
#pragma once

#include <string>
#include <vector>

#include "lib/entity/schema.h"

namespace entity {

// Takes the null-valued keys out of `fields` and answers them. A key that names no
// nullable column of the kind (the id and the creation time included) is 400/100020001
// "字段[%s]不能置空" with the key as the error's field, and `fields` stays as it was.
std::vector<std::string> TakeClearedColumns(const Schema& kind, boost::json::object& fields);

}  // namespace entity

// The selection of a batch write, in the form the record queries take it.
#pragma once

#include <map>
#include <string>

#include "lib/db/query_option.h"
#include "lib/json/json.h"

namespace record::write::logic {

// The filter's key moves ("_id", "creatorId", keys ending in "Id"), the projections of
// user relations and the time texts of time columns, at the top level and one level into
// "$and" and "$or".
void RewriteBatchFilter(db::QueryOption& option, const std::map<std::string, json::object>& columns);

}  // namespace record::write::logic

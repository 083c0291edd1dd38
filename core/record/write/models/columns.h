// The column descriptions of a model's properties.
#pragma once

#include <map>
#include <string>

#include "lib/json/json.h"
#include "lib/util/time_words.h"

namespace record::write::logic {

// The column descriptions of the model's properties, by their "key" or name.
std::map<std::string, json::object> getTableSchemaColsNameMap(const json::object& model);
// The time formats of the described columns, for the filter rewrites.
util::timeword::ColumnFormats ColumnFormats(const std::map<std::string, json::object>& columns);

}  // namespace record::write::logic

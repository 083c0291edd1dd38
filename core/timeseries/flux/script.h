// The Flux side of a history query: a list holding a geo item is answered by one Flux
// script per item, each reading the project's model measurement in the bucket
// "<DBName>/autogen" and filtered by fields, record, departments, the caller's permitted
// records, the range, the geo region, fill, sort and limit. Caller text enters the
// scripts only as escaped string literals, escaped regular expressions, checked times or
// numbers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/timeseries/convert/alias.h"
#include "lib/json/json.h"

namespace timeseries::flux {

struct Scripts {
  std::vector<std::string> texts;
  // For each script, the item's record id (empty without one) and model id.
  std::vector<std::string> record_ids, model_ids;
};

// Whether the list is answered by Flux: it holds an item with the key "geo".
bool HasGeoItem(const std::vector<json::object>& items);

// One script per item, in list order, each item once; the aliases of the fields are recorded.
// Refusals are 400 ResponseErrors: codes::kNoFields (no `fields`), codes::kFieldRefused (a field
// element, {"index"}), codes::kIDWithoutModel (an id without a model), codes::kNoPermittedRecord
// (an empty andDeptId or andDataId), and 400 naming the key for a bound, fill, limit or region the
// scripts do not take or a non-text element of department, andDeptId or andDataId. The first
// refusal ends the call.
Scripts BuildScripts(const std::vector<json::object>& items, const std::string& db_name, const std::string& project,
                     convert::AliasMap& aliases);

// The text as a Flux string literal: between double quotes, with `"`, `\` and `$`
// escaped and line ends written as escapes.
std::string StringLiteral(std::string_view text);

}  // namespace timeseries::flux

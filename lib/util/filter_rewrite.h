// Folding id lists and lists of alternative conditions into a query's filter, for related
// fields, data permissions and departments, and reading the field of a select expression.
//
// Callers pass the filter of their query option, created empty when it has none. Where an
// existing "$and" or "$or" is extended and holds something other than a list, that value
// becomes the first element of the list, so no condition is ever dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"

namespace util::query {

// Adds {"id": {dollar_key: filter_id_list}}: with "and" as one more required condition,
// with "or" or "orInAnd" as one more alternative; a plain "id" of the filter moves into
// "$and" and stays required. Other merge types change nothing.
void RelateFieldQueryToIDQuery(json::object& filter, std::string_view merge_type, std::string_view dollar_key,
                               const std::vector<std::string>& filter_id_list);

// Requires one of or_list on top of the filter.
void RelateFieldQueryToTableDataQueryOr(json::object& filter, const json::array& or_list);
// Adds department alternatives to an existing "$or"; an empty filter stays empty.
void RelateFieldQueryToTableDataQueryDeptOr(json::object& filter, const json::array& or_list);
// Appends {"$or": or_list} to "$and".
void RelateFieldQueryToTableDataQueryDeptAnd(json::object& filter, const json::array& or_list);
// On one condition document of an "$and": sets or extends its "$or".
void RelateFieldQueryToTableDataQueryDeptOrInAnd(json::object& and_map, const json::array& or_list);

// The field inside the first "(...)" of a select expression, without parentheses and
// double quotes (mean("value") gives value); a text without one is its own field.
std::string GetDataQueryField(std::string_view data);

}  // namespace util::query

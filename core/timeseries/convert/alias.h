// The alias table of a history query: model id "|" alias -> the data point a field
// expression reads ("mean(p1) AS avg" maps "m|avg" to "p1").
#pragma once

#include <map>
#include <string>
#include <vector>

namespace timeseries::convert {

using AliasMap = std::map<std::string, std::string>;

// For each expression with a parenthesised argument and an alias after "AS " (else "as "),
// sets model_id + "|" + alias to the first parenthesised text without parentheses and
// double quotes. Quotes in the alias stay as written.
void FormatTagAliasMap(const std::vector<std::string>& fields, AliasMap& alias, const std::string& model_id);

}  // namespace timeseries::convert

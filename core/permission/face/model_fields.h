// The fields of a model document that refer to departments, as the permission filters,
// the model relations, the record writes and the per-asset record search read them.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "lib/json/json.h"

namespace permission::logic {

// Which field of a model refers to each department-type model: department-type model id
// -> the key of an "array" property whose "relate" "id" names it (for the model relations).
std::map<std::string, std::string> DeptModelFieldMap(const json::object& model,
                                                     const std::set<std::string, std::less<>>& dept_models);
// The model's department field: the key of an "array" or "object" property whose
// "relateTo" is "Department"; empty when it has none.
std::string TableDeptField(const json::object& model);

}  // namespace permission::logic

// Which properties of a model document point at departments or users: pure functions of
// its "schema.properties", read by the data permissions, the model relations and the
// per-asset record search. They never fail: malformed parts simply do not match, and among
// several properties that qualify the first in key order is taken.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/json.h"

namespace entity {

// The ids of the department-type models; only membership is asked.
using DeptTypeSet = std::set<std::string, std::less<>>;

// The first property of type "object" (or "array" too) whose "relateTo" is `target`, with
// its type; empty texts when there is none.
std::pair<std::string, std::string> RelatedField(const json::object& model, std::string_view target, bool array_too);
// A property of type "object" or "array" whose "relateTo" is "Department".
std::string DeptField(const json::object& model);
// A property of type "object" whose "relateTo" is "User".
std::string UserField(const json::object& model);
// Property key -> department-type model id, for every "array" property whose "relate" "id"
// is in the set.
std::map<std::string, std::string> DeptFieldMap(const json::object& model, const DeptTypeSet& set);
// Department-type model id -> a property key that references it.
std::map<std::string, std::string> DeptModelFieldMap(const json::object& model, const DeptTypeSet& set);
bool IsDeptField(const json::object& model, const std::string& key, const DeptTypeSet& set);
// An "array" property whose "relate" "id" is the model id given.
std::string DeptFieldOf(const json::object& model, const std::string& id);
// The properties of type "array" or "object" that point at a department-type model: by
// "relateTo" when it is a text, else by "relate" "id". Pairs of property key and the
// department-type model id, in key order.
std::vector<std::pair<std::string, std::string>> DeptTypeFields(const json::object& model, const DeptTypeSet& set);

}  // namespace entity

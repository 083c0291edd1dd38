// Checks that the write paths of models, records, data points, system variables and users
// apply before anything is stored: identifier characters, data-point ids, reserved field
// names, value equality, password strength, installed services and data-point lists.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace util::rules {

// True when the text holds a character outside the allowed set (empty texts pass):
// model and record ids: digits, letters, Han, ! @ $ ( ) : - _
bool HasSpecialCharacterUid(std::string_view data);
// system-variable ids: digits, letters, Han, ! @ $ : - _
bool HasSpecialCharacterUidSystemVar(std::string_view data);
// data-point ids: digits, letters, Han, $ : - _
bool HasSpecialCharacterTagID(std::string_view data);

// Digits, at most one ".", digits: "12", "12.", "12.5" ("1e3", ".5", "-1" are not).
bool HasOnlyNumTagID(std::string_view data);
// Begins with "_" or "$" (reserved for the system's own columns).
bool HasIllegealSchema(std::string_view data);

// Equal JSON texts with sorted keys (1 and 1.0 are equal). Throws when a value has no JSON
// text, the source's failure first.
bool IsEqualObject(const json::value& source, const json::value& target);

// The number of classes present (digit, lower, upper, one of \.~!@#$%^&*()+_), 0 to 4.
// Throws "密码长度小于4" below 4 bytes.
int CheckPasswordStrength(std::string_view ps);

// Whether dependency["server"] lists a service of that name.
bool CheckExistService(const json::object* dependency, std::string_view service_name);

using SeenSet = std::set<std::string, std::less<>>;

// Validates the device tags of device_m and the computed tags of computed_m (ids, names,
// duplicates among and across both), normalising the start and end times of computed tags
// in place. Answers whether a computed tag has a start or end time. Throws at the first
// broken rule with its message.
bool CheckTags(const json::object& device_m, json::object* computed_m, SeenSet& device_tag_ids,
               SeenSet& device_tag_names, SeenSet& computed_tag_ids, SeenSet& computed_tag_names);

// Sets "hour", "minute", "second" of a time-of-day document from its "hms" text
// ("8:30" sets minute 8 and second 30). Throws "时分秒字符串转数字失败:%s".
void TagTime(json::object& tm);

}  // namespace util::rules

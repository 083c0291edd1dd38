// Loose values (decoded JSON documents) turned into the shapes the logic wants: texts of
// scalars, id lists, deep copies, nested forms of dotted members, text sets.
//
// Document-database kinds (BSON documents and arrays, object ids) do not occur: stored
// documents are JSON, and object ids arrive as their 24-digit texts, so they take the text
// paths below.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.h"

namespace util::loose {

// The text of a scalar: "" for null, "true"/"false", integers in decimal, doubles in the
// shortest plain form (no exponent; "NaN", "+Inf", "-Inf"), a text itself; "" for lists
// and objects.
std::string InterfaceTypeToString(const json::value& t);

// The texts of the elements in order: the empty text stays, other elements whose text is
// empty are dropped. Nothing yielded gives no list at all (null in JSON), not an empty one.
std::optional<std::vector<std::string>> InterfaceListToStringList(const json::array& list);

// Rewrites doc[key] to hold ids as texts: null becomes "", a list becomes the list of its
// texts (objects give their member format_key), an object gives its member format_key.
// Throws "%s需要格式化的Key:%s，不存在" / "%s需要格式化的Key:%s，数值格式错误" (key,
// format_key) or "需要格式化的Key:%s，数值格式错误" for a list element of another kind;
// doc is unchanged then.
void FormatObjectToIDListMap(json::object* doc, std::string_view key, std::string_view format_key);

// A copy that shares no object, list or storage with its source.
json::value DeepCopy(const json::value& v);

// Gives every dotted member ("settings.theme") its nested form as well, by path::BaseSet;
// leading empty parts are dropped (".a" sets "a"). The dotted members stay. The first
// failure ends the walk; members set before it stay set.
void NestingUpdateMerge(json::object* o);

// Appends text unless an element equals it; answers the list.
std::vector<std::string> AddNonRepByLoop(std::vector<std::string> list, std::string_view text);
bool ContainsElement(const std::vector<std::string>& list, std::string_view text);

// True when the text holds a character other than ASCII digits and letters,
// !@#$%^&*()-=_+ and Han characters (names of clean and archive plans).
bool HasSpecialCharacter(std::string_view text);

}  // namespace util::loose

// Setting a value at a dotted member path ("settings.theme", "tags.2.name") inside a
// document, creating the objects and lists on the way.
#pragma once

#include <string_view>

#include "lib/json/json.h"

namespace util::path {

// How far past a list's current length a path may reach; an index beyond it is refused
// rather than growing the list to that length.
inline constexpr size_t kMaxListGrowth = 1024;

// Sets value at path inside m. The separator is path_split, or "." when that is empty or
// blank. A segment of digits is a list index: a middle index grows its list with nulls, the
// last index must lie inside its list. A text value that holds a non-empty JSON list or
// object is stored decoded (numbers as doubles). Throws on failure; what was set before the
// failure stays set:
//   m null "传入对象为空"; a null on the path "数据为空"; a path starting with an index, or a
//   last index at or past the end, "数组下标越界"; an index too far past the end, a member
//   of a non-object or an index of a non-list, a message naming the path and the segment
//   whose value is of the wrong kind.
void BaseSet(json::object* m, std::string_view path, std::string_view path_split, const json::value& value);

// The value as it is stored at the end of a path (the decoding rule above).
json::value StoredValue(const json::value& value);

}  // namespace util::path

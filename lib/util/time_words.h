// Dynamic time words in record filters ("今天", "前3天", "now - 1h", "nowinstant M") rewritten
// into concrete times before a filter becomes SQL: a range {"$gte": start, "$lt": end}
// (start inclusive, end exclusive) or a single time.
//
// Times are written as 19-character local time texts ("2006-01-02 15:04:05"), the fixed
// words' bounds included: a filter is a JSON document and holds no time values.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/json/json.h"
#include "lib/util/time_value.h"

namespace util::timeword {

// Field name to the "format" of its column description. A described field is a time field
// when its format is not empty; an undescribed one when it has a standard time name.
using ColumnFormats = std::map<std::string, std::string, std::less<>>;

// Whether key names a time field under the descriptions.
bool IsTimeField(std::string_view key, const ColumnFormats& columns);

// One conversion: time_map holds "$gte" and "$lt", or nothing and then query_time holds
// the single value (a time text, or null).
struct DynamicTime {
  json::object time_map;
  json::value query_time;
};

// How a form that is not understood is answered: null bounds or a null value (record
// queries), or empty texts (record filters of flows, which compare them as texts).
enum class Unread { kNull, kEmptyText };

// A count of a relative form that is no whole number ("前1.5天"): `text` is the part that held
// it, `error` why it does not read.
struct BadCount : std::runtime_error {
  BadCount(std::string text, std::string error);
  std::string text, error;
};

// Converts one text at the time now. A number that is no whole number throws
// "时间周期转数字失败:%s"; a plain time that does not parse throws its parse failure.
// Shapes that are not understood give null bounds or a null value, as callers expect, and
// are logged at warn level, since such a filter matches nothing.
DynamicTime GenerateDynamicFormatTime(const timex::Time& now, std::string_view origin_time);

// The same as the value that replaces the text: its range or single time, or nothing when the
// text is neither a time word nor a time (it stays as written). Counts throw BadCount.
std::optional<json::value> ResolveTimeWord(const timex::Time& now, std::string_view text, Unread unread);

// The values of a filter that may hold time words: those under the keys `is_time` names at the
// top level, in the elements of a top-level "$or" and in the "$and" lists inside them; of an
// operator document, each text entry. `visit` gets each text value.
void ForEachTimeText(json::object& filter, const std::function<bool(std::string_view)>& is_time,
                     const std::function<void(json::value&)>& visit);

// Rewrites the words under time fields of filter in place: top-level fields (values and
// operator documents), the elements of a top-level "$or" and the "$and" lists inside them.
// A failed conversion is logged at error level and leaves its value as written.
void FormatDynamicTimeRangeMap(json::object* filter, const ColumnFormats& columns,
                               const timex::Clock& clock = timex::SystemNow);

// Rewrites every text entry of one operator document.
void FormatDynamicTimeLoopMap(json::object* inner_time_map, const timex::Clock& clock = timex::SystemNow);

}  // namespace util::timeword

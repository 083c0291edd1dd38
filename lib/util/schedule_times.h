// Scheduled times of plans and the window grid of time-series queries.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/json/json.h"
#include "lib/util/periods.h"

namespace util::schedule {

// The next scheduled time after start_time for a schedule of the type "minute", "hour",
// "day", "week", "month" or "year"; the parts it needs ("second", "minute", "hour", "day",
// "month") are read from data as numbers and cut to whole numbers. Another type gives
// start_time. A part missing or not a number throws "该字段不是数字".
Time GetSpecificTime(std::string_view schedule_type, const json::object& data, const Time& start_time);
// The scheduled time within the period of start_time; for "week", the weekday data["week"]
// (Monday 1 ... Sunday 7) of the Monday-to-Sunday week holding start_time.
Time GetSpecificStartTime(std::string_view schedule_type, const json::object& data, const Time& start_time);

// The offset of the window grid: start_time modulo interval_second; 0 for an interval of
// -1, and for 0, which has no grid.
int64_t GetInfluxOffset(int64_t start_time, int64_t interval_second);

// Year, month and day equal, each read in its own zone.
bool IsSameDay(const Time& refer_time, const Time& end_time);

}  // namespace util::schedule

// Time texts of the service: the layout picked from a text's shape, reading a text in a
// zone, the document form of times (RFC 3339) and the text of a span of seconds.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "lib/util/time_layout.h"

namespace util::timex {

// Layouts used across the service.
inline constexpr std::string_view kDateTimeLayout = "2006-01-02 15:04:05";  // filters and stored texts
inline constexpr std::string_view kDateLayout = "2006-01-02";
inline constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";
inline constexpr std::string_view kRFC3339NanoLayout = "2006-01-02T15:04:05.999999999Z07:00";

// The layout of a year-month-day text with "-" ("2023-05-01 08:00:00", "...T...Z",
// "...+08:00", with fractions). Never fails; a text that does not fit fails when read.
// A trailing "Z" or offset becomes copied text: it must be there but does not move the clock.
Layout FormatTimeFormat(std::string_view data);

// Layouts of spreadsheet cells: dates with "/" ("1/2/06 9:05", "2023/1/2"), and dates with
// "-" in month-day-year or year-month-day order.
Layout FormatTimeFormatSlash(std::string_view data);
Layout FormatTimeFormatMDY(std::string_view data);

// Reads value by layout in location; throws std::runtime_error naming what did not fit.
std::unique_ptr<Time> ConvertStringToTime(const Layout& layout, std::string_view value, const Zone& location);

// The same instant in a fixed zone named "UTC" (takes the time; does not read the clock).
Time GetUTCTimeNow(const Time& data);

// "1天1小时1分1秒"; parts that are 0 are left out, 0 seconds give "".
std::string GetFormatTimeSpanString(int64_t span);

// The document form of a time: RFC 3339 with the fraction's trailing zeros dropped
// ("2023-05-01T08:00:00+08:00", "2023-05-01T00:00:00.5Z").
std::string FormatRFC3339(const Time& t);
// Reads the document form; a fraction may follow the seconds. The offset of the text is
// kept (local when it matches the local zone's offset at that time).
Time ParseRFC3339(std::string_view text);

// The clock time t in the process's local zone, as strftime writes it ("%Y-%m-%d %H:%M:%S"
// gives "2023-05-01 08:00:00"); texts of at most 63 bytes.
std::string LocalClockText(std::time_t t, const char* format);

}  // namespace util::timex

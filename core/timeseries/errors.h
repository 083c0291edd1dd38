// The business codes of core/timeseries: the number a caller sees beside the message, each named
// with the message it answers. The numbers are the platform's and stay as they are.
#pragma once

#include <cstdint>

namespace timeseries::codes {

// reading the model failed
inline constexpr int64_t kModelUnread = 120170001;
// building the TDengine statement failed
inline constexpr int64_t kTdengineBuilder = 120170002;
// building the InfluxDB statement failed
inline constexpr int64_t kInfluxBuilder = 120170003;
// reading the data points of the record failed
inline constexpr int64_t kPointsUnread = 120170004;
// reading the latest values from Redis failed
inline constexpr int64_t kCacheFailed = 120170005;
// no record id was sent
inline constexpr int64_t kNoRecordID = 120170006;
// an element of fields is empty or not text
inline constexpr int64_t kFieldRefused = 120170007;
// no fields were asked for
inline constexpr int64_t kNoFields = 120170008;
// the record id names no model
inline constexpr int64_t kIDWithoutModel = 120170009;
// no record within the caller's permissions
inline constexpr int64_t kNoPermittedRecord = 120170010;
// the time-series store failed
inline constexpr int64_t kStoreFailed = 120170011;
// "按月、季度或年分组缺少开始时间": a time bound is missing or unreadable
inline constexpr int64_t kBadBound = 120170012;
// a calendar window without its start
inline constexpr int64_t kNoStartInstant = 120170013;
// a calendar window without its next start
inline constexpr int64_t kNoNextInstant = 120170014;
// the first calendar window without its start
inline constexpr int64_t kNoFirstStart = 120170015;
// a calendar window without its second instant
inline constexpr int64_t kNoSecondInstant = 120170016;
// a time group's count is not a number
inline constexpr int64_t kTimeGroupNumber = 120170017;
// reading the data points of the model failed
inline constexpr int64_t kModelPointsUnread = 120170018;
// the query needs more values or windows than the cap
inline constexpr int64_t kPastCap = 120170019;

}  // namespace timeseries::codes

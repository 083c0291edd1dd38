// Numbers out of loose values and texts: the readers with their fixed failure texts,
// number texts, rounding for display, and tests of a value against a condition document.
//
// Loose values are JSON values here: every signed width arrives as int64, every unsigned
// width as uint64 and both float widths as double, so kind sets that tell widths apart
// (8- and 16-bit integers, 32-bit floats) collapse onto those three kinds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/json/json.h"

namespace util::number {

// The kind names used in conversion failures; other values show as "UNKNOWN".
inline constexpr std::string_view kFieldTypeFloat = "float";
inline constexpr std::string_view kFieldTypeString = "string";
inline constexpr std::string_view kFieldTypeBoolean = "boolean";
inline constexpr std::string_view kFieldTypeInteger = "integer";
std::string FieldTypeString(std::string_view field_type);

// Text (read as a decimal number), boolean (1 or 0), signed, unsigned and floats.
// Throws "不能转浮点数,数据类型未知或错误" for other kinds, "转换值 %s 到 %s 错误,%s" for a text
// that is not a number.
double GetFloat(const json::value& v);

// Signed and floats only; null throws "该字段值为空", other kinds "该字段不是数字".
double GetFloatNumber(const json::value& v);

// A member read as a number: missing or null throws "该字段值为空", a member that is not
// signed or floats "该字段不是数字". The integer forms cut a float toward zero.
int64_t GetIntNumberFromMap(const json::object& m, std::string_view key);
double GetFloat64NumberFromMap(const json::object& m, std::string_view key);
// Stored documents are JSON objects as well; the same readers under their other names.
inline int64_t GetIntNumberFromMongoDB(const json::object& m, std::string_view key) {
  return GetIntNumberFromMap(m, key);
}
inline double GetFloat64NumberFromMongoDB(const json::object& m, std::string_view key) {
  return GetFloat64NumberFromMap(m, key);
}

// Trims blanks; a text without "." must be a whole number (int64), one with "." a decimal
// floating-point number (double). "1e3" fails, "1.5e3" gives 1500.0.
json::value FormatStringToNumber(std::string_view text);

// The whole text is -?digits(.digits)?
bool IsNumber(std::string_view text);
// The leftmost -?digits(.digits)? in the text, or "".
std::string GetNumberExp(std::string_view text);

// Reads a decimal floating-point text (sign, fraction, exponent); throws with a message
// naming the text on failure.
double ParseFloat(std::string_view text);
// Reads a decimal whole number with optional sign; throws with a message naming the text.
int64_t ParseInt(std::string_view text);

}  // namespace util::number

// Readers and display rounding for the values of data points and time-series windows.
namespace util::tagvalue {

using number::FormatStringToNumber;

// Signed (int64) and floats; anything else, null included, throws "该字段不是数字".
double GetFloatNumber(const json::value& v);
// Signed, unsigned and floats; anything else throws "不能转浮点数,数据类型未知或错误".
double GetFloatPart(const json::value& v);

// "time(" digits unit ")" with unit one of s m h d w mo y n.
bool IsTimeGroup(std::string_view text);

// The double printed with 2, 3 or 4 decimals (exact value rounded, ties to even) and read back.
double FormatFloatTwoDigit(double f);
double FormatFloatThreeDigit(double f);
double FormatFloatFourDigit(double f);
// f printed with dig + 1 decimals, then rounded to dig decimals with ties away from zero.
double RoundFloat(double f, int dig);

// How a data point shows its value.
struct ShowSetting {
  std::string unit;    // "s", "m", "h", "d" convert seconds for run times
  double fixed = 0;    // decimals, cut to a whole number
  std::string policy;  // "ceil", "floor", "round", or cut after rounding at the next decimal
};
// A run time in seconds in the point's unit and decimals.
double FormatRuntimeUnit(double seconds, const ShowSetting& show);

// Tests data against {"$eq"|"$neq"|"$gt"|"$gte"|"$lt"|"$lte": number}; other names are
// not tested. A member that is not a number throws as GetFloat64NumberFromMap does.
bool AnalyzeRealValueByLogicRelation(const json::object& logic_map, double data);

}  // namespace util::tagvalue

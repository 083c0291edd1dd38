/*
 * Reads numbers out of JSON values and texts, and rounds them for display. The text readers accept
 * a number only when it takes up the whole text, and failures are thrown as errors::Plain with a
 * message. Rounding goes through printed text: a value is printed with a set count of decimals and
 * read back, which fixes how ties fall. Condition documents are tested with the same member reader
 * that other callers use. The functions keep no state between calls.
 */
#include "lib/util/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/errors/errors.h"
#include "lib/format/sprintf.h"

namespace util::number {

namespace {

constexpr std::string_view kNotFloat = "不能转浮点数,数据类型未知或错误";
constexpr std::string_view kEmptyField = "该字段值为空";
constexpr std::string_view kNotNumber = "该字段不是数字";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of -?digits(.digits)? at the start of s, or 0.
size_t DecimalLength(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  size_t digits = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  // A lone "-" moves i to 1 and digits is 1 as well, so it counts as no number.
  if (i == digits) return 0;
  // The point belongs to the number only when a digit follows, and the bound keeps s[i + 1] inside
  // the text: "12." gives 2, "-3.5x" gives 4.
  if (i + 1 < s.size() && s[i] == '.' && IsDigit(s[i + 1])) {
    i += 2;
    while (i < s.size() && IsDigit(s[i])) ++i;
  }
  return i;
}

std::string_view TrimSpace(std::string_view s) {
  // Just these six ASCII blanks are cut; no locale is consulted, and the bytes of wider UTF-8
  // characters do not match.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Callers pass the text as they received it, before a leading "+" is cut, so the message shows the
// real input.
[[noreturn]] void ThrowSyntax(std::string_view text, std::string_view why) {
  throw errors::Plain(format::Sprintf("parsing %q: %s", std::string(text), std::string(why)));
}

// Signed and floats, the kinds the member readers accept.
bool SignedOrFloat(const json::value& v) { return v.is_int64() || v.is_double(); }

// Lets only int64 and double through, so callers may take get_double() once is_int64() is false.
// The reference points into m and lasts only as long as the member stays in place.
const json::value& Member(const json::object& m, std::string_view key) {
  auto it = m.find(key);
  if (it == m.end() || it->value().is_null()) throw errors::Plain(kEmptyField);
  if (!SignedOrFloat(it->value())) throw errors::Plain(kNotNumber);
  return it->value();
}

}  // namespace

std::string FieldTypeString(std::string_view field_type) {
  if (field_type == kFieldTypeFloat || field_type == kFieldTypeString || field_type == kFieldTypeBoolean ||
      field_type == kFieldTypeInteger) {
    return std::string(field_type);
  }
  return "UNKNOWN";
}

double ParseFloat(std::string_view text) {
  std::string_view s = text;
  // std::from_chars accepts a leading "-" but no "+", so one is cut first: "+1.5" is read as
  // "1.5".
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || (s.front() == '-' && s.size() > 1 && s[1] == '+')) {
    ThrowSyntax(text, "invalid syntax");
  }
  double out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) ThrowSyntax(text, "value out of range");
  // from_chars stops quietly at the first character it cannot use, so the end must be checked as
  // well: "1.5x" stops at "x" and fails.
  if (ec != std::errc() || end != s.data() + s.size()) ThrowSyntax(text, "invalid syntax");
  return out;
}

int64_t ParseInt(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || (s.front() == '-' && s.size() > 1 && !IsDigit(s[1]))) {
    ThrowSyntax(text, "invalid syntax");
  }
  int64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // 9223372036854775807 still fits; one more ends here.
  if (ec == std::errc::result_out_of_range) ThrowSyntax(text, "value out of range");
  if (ec != std::errc() || end != s.data() + s.size()) ThrowSyntax(text, "invalid syntax");
  return out;
}

double GetFloat(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string: {
      std::string_view text = v.get_string();
      try {
        return ParseFloat(text);
      } catch (const std::exception& e) {
        // Thrown again with the parser's message at the end, so the caller sees the value, the
        // wanted kind and the cause.
        throw errors::Plain(
            format::Sprintf("转换值 %s 到 %s 错误,%s", std::string(text), std::string(kFieldTypeFloat), e.what()));
      }
    }
    case boost::json::kind::bool_: return v.get_bool() ? 1 : 0;
    // Beyond 2^53 not every whole number has a double, so 9007199254740993 becomes
    // 9007199254740992.
    case boost::json::kind::int64: return static_cast<double>(v.get_int64());
    case boost::json::kind::uint64: return static_cast<double>(v.get_uint64());
    case boost::json::kind::double_: return v.get_double();
    default: throw errors::Plain(kNotFloat);
  }
}

double GetFloatNumber(const json::value& v) {
  if (v.is_null()) throw errors::Plain(kEmptyField);
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_double()) return v.get_double();
  // Unsigned values, booleans and numeric texts end here too, although GetFloat accepts them.
  throw errors::Plain(kNotNumber);
}

int64_t GetIntNumberFromMap(const json::object& m, std::string_view key) {
  const json::value& v = Member(m, key);
  if (v.is_int64()) return v.get_int64();
  // What is not int64 is a double here. Truncation turns -2.9 into -2. The range test that follows
  // is a negated condition, so NaN fails it too.
  double d = std::trunc(v.get_double());
  // A float beyond the integer range has no whole-number reading.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) throw errors::Plain(kNotNumber);
  // The cast is defined only for values that fit, which is why the upper bound, 2^63, is itself
  // excluded.
  return static_cast<int64_t>(d);
}

double GetFloat64NumberFromMap(const json::object& m, std::string_view key) {
  const json::value& v = Member(m, key);
  return v.is_int64() ? static_cast<double>(v.get_int64()) : v.get_double();
}

json::value FormatStringToNumber(std::string_view text) {
  std::string_view s = TrimSpace(text);
  // The point alone decides the kind of the result: "42" gives an int64, "42.0" a double.
  if (s.find('.') == std::string_view::npos) return ParseInt(s);
  return ParseFloat(s);
}

bool IsNumber(std::string_view text) {
  size_t n = DecimalLength(text);
  // The match must span everything: in "1.2.3" it covers three of five characters, so the answer
  // is false.
  return n > 0 && n == text.size();
}

std::string GetNumberExp(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // The first start that matches wins, and the match runs as far as it can: "ab-12.5c" fails at
    // "a" and "b", then gives "-12.5".
    if (size_t n = DecimalLength(text.substr(i)); n > 0) return std::string(text.substr(i, n));
  }
  return "";
}

}  // namespace util::number

namespace util::tagvalue {

namespace {

// f with exactly that many decimals, the exact value rounded half to even. Decimals
// below zero count as none; past 1100 no double has more digits to show.
std::string FixedText(double f, int decimals) {
  decimals = std::clamp(decimals, 0, 1100);
  // The first call only measures. Its count leaves out the closing zero, which the second call
  // writes just past the text, hence size() + 1.
  int n = std::snprintf(nullptr, 0, "%.*f", decimals, f);
  std::string text(static_cast<size_t>(n), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, f);
  return text;
}

// Ties are judged on the exact binary value: 0.125 with two decimals gives 0.12, and 2.675, stored
// slightly below its decimal form, gives 2.67.
double PrintedAndRead(double f, int decimals) { return std::strtod(FixedText(f, decimals).c_str(), nullptr); }

// A count of decimals from a double setting, cut toward zero.
int Decimals(double fixed) { return static_cast<int>(std::clamp(std::trunc(fixed), -1.0, 1100.0)); }

}  // namespace

double GetFloatNumber(const json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_double()) return v.get_double();
  throw errors::Plain("该字段不是数字");
}

double GetFloatPart(const json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  if (v.is_double()) return v.get_double();
  throw errors::Plain("不能转浮点数,数据类型未知或错误");
}

bool IsTimeGroup(std::string_view text) {
  constexpr std::string_view kOpen = "time(";
  // A text that passes starts with "time(" and ends with ")", so it has at least six characters
  // and the length computed below cannot go under zero.
  if (text.substr(0, kOpen.size()) != kOpen || text.empty() || text.back() != ')') return false;
  std::string_view inner = text.substr(kOpen.size(), text.size() - kOpen.size() - 1);
  size_t digits = 0;
  while (digits < inner.size() && inner[digits] >= '0' && inner[digits] <= '9') ++digits;
  if (digits == 0) return false;
  std::string_view unit = inner.substr(digits);
  // The unit must equal the whole rest: "time(5mo)" matches "mo" and not "m", while "time(5)" and
  // "time(5mx)" match nothing.
  for (std::string_view u : {"s", "m", "h", "d", "w", "mo", "y", "n"}) {
    if (unit == u) return true;
  }
  return false;
}

double FormatFloatTwoDigit(double f) { return PrintedAndRead(f, 2); }
double FormatFloatThreeDigit(double f) { return PrintedAndRead(f, 3); }
double FormatFloatFourDigit(double f) { return PrintedAndRead(f, 4); }

double RoundFloat(double f, int dig) {
  dig = std::clamp(dig, -1100, 1100);
  // The extra decimal keeps the tie visible for std::round: 0.125 with dig 2 prints as "0.125",
  // scales to 12.5, rounds to 13 and gives 0.13, where FormatFloatTwoDigit gives 0.12.
  double a = PrintedAndRead(f, dig + 1);
  double p = std::pow(10.0, dig);
  return std::round(a * p) / p;
}

double FormatRuntimeUnit(double seconds, const ShowSetting& show) {
  // An empty or longer unit returns the seconds untouched, with neither policy nor decimals
  // applied; an unknown single letter does the same below.
  if (show.unit.size() != 1) return seconds;
  double v = seconds;
  switch (show.unit[0]) {
    case 's': break;
    case 'm': v /= 60; break;
    case 'h': v /= 3600; break;
    case 'd': v /= 86400; break;
    default: return seconds;
  }
  int fixed = std::max(Decimals(show.fixed), 0);  // no decimals below zero
  // Ceil and floor give whole units and ignore the decimals: 90 seconds in "m" is 1.5, so 2 or 1.
  if (show.policy == "ceil") return std::ceil(v);
  if (show.policy == "floor") return std::floor(v);
  if (show.policy == "round") return RoundFloat(v, fixed);
  // Round at the decimal after the last one shown, then cut that decimal off.
  std::string text = FixedText(v, fixed + 1);
  // With one decimal, 1.296 prints as "1.30" and is cut to "1.3", where a plain cut would give
  // 1.2. With none, "1.5" becomes "1.", which still reads as 1.
  text.pop_back();
  return number::ParseFloat(text);
}

bool AnalyzeRealValueByLogicRelation(const json::object& logic_map, double data) {
  for (const auto& member : logic_map) {
    // Read before the name is looked at, so a member with an unknown name must hold a number too.
    double value = number::GetFloat64NumberFromMongoDB(logic_map, member.key());
    std::string_view op = member.key();
    bool failed = (op == "$eq" && !(data == value)) || (op == "$neq" && data == value) ||
                  (op == "$gt" && data <= value) || (op == "$gte" && data < value) ||
                  (op == "$lt" && data >= value) || (op == "$lte" && data > value);
    // All conditions must hold, and the first failure ends the walk, so later members are not
    // read. For {"$gte": 1, "$lt": 5} and 5 the second one fails; an empty document accepts every
    // value.
    if (failed) return false;
  }
  return true;
}

}  // namespace util::tagvalue

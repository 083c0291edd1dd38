#include "lib/xlsx/number_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace xlsx {

std::string_view BuiltInFormatCode(int id) {
  switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?" "?/?" "?";  // split: "??/" would read as a trigraph
    case 14: return "mm-dd-yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return "";
  }
}

namespace {

std::string Printed(const char* format, int precision, double value) {
  char buffer[512];
  int n = std::snprintf(buffer, sizeof buffer, format, precision, value);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, n);
  std::string big(n + 1, '\0');
  std::snprintf(big.data(), big.size(), format, precision, value);
  big.resize(n);
  return big;
}

// The fixed-point text of `value` with `decimals` digits after the point, rounded half
// away from zero on its decimal digits (15 significant ones, as the format keeps), not on
// the binary value: 1.25 shows as 1.3 and 2.675 as 2.68.
std::string Fixed(double value, int decimals) {
  char buffer[64];
  const auto printed = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific, 14);
  std::string e(buffer, printed.ptr);  // d.dddddddddddddde[+-]xx
  size_t at = e.find('e');
  int exponent = std::stoi(e.substr(at + 1));
  std::string digits = e.substr(0, 1) + e.substr(2, at - 2);  // 15 digits, the point after the first
  // Digits of the integer part and the fraction as one string with a point position.
  std::string all;
  int point;  // digits before the point
  if (exponent >= 0) {
    all = digits;
    if (static_cast<int>(all.size()) < exponent + 1) all.append(exponent + 1 - all.size(), '0');
    point = exponent + 1;
  } else {
    all = std::string(-exponent, '0') + digits;
    point = 1;
  }
  int keep = point + decimals;
  if (static_cast<int>(all.size()) < keep) all.append(keep - all.size(), '0');
  bool up = static_cast<int>(all.size()) > keep && all[keep] >= '5';
  all.resize(keep);
  if (up) {
    int i = keep - 1;
    for (; i >= 0 && all[i] == '9'; --i) all[i] = '0';
    if (i >= 0) {
      ++all[i];
    } else {
      all.insert(all.begin(), '1');
      ++point;
    }
  }
  std::string int_part = all.substr(0, point);
  size_t first = int_part.find_first_not_of('0');
  int_part = first == std::string::npos ? "0" : int_part.substr(first);
  std::string out = (value < 0 ? "-" : "") + int_part;
  if (decimals > 0) out += "." + all.substr(point);
  return out;
}

void TrimFraction(std::string& s) {
  if (s.find('.') == std::string::npos) return;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
}

}  // namespace

std::string GeneralNumber(double value) {
  if (!std::isfinite(value)) return "#NUM!";
  if (value == 0) return "0";
  int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  if (exponent >= 11 || exponent <= -10) {
    std::string s = Printed("%.*E", 5, value);
    size_t e = s.find('E');
    std::string mantissa = s.substr(0, e);
    TrimFraction(mantissa);
    return mantissa + s.substr(e);
  }
  std::string s = Fixed(value, std::max(0, 10 - exponent));
  TrimFraction(s);
  return s == "-0" ? "0" : s;
}

// One element of a format section.
enum class Piece { kLiteral, kDigit, kPoint, kComma, kPercent, kExponent, kSlash, kText, kGeneral, kDate, kAmPm };

struct Token {
  Piece piece;
  std::string text;  // literal text, the date part ("yyyy", "M" for minutes, "[h]", ".00"), "+"/"-" of an exponent
  char digit = 0;    // '0', '#' or '?'
};

// Where a number's parts sit among a section's tokens, found once when it is parsed.
struct DigitLayout {
  size_t point = 0, exponent = 0, int_end = 0;  // token positions; the size when absent
  std::vector<size_t> int_places, frac_places, exp_places;
  bool grouping = false;  // commas between integer places group thousands
  int scale = 0;          // commas after the last digit place divide by a thousand each
  int percent = 0;
};

struct NumberFormat::Section {
  std::vector<Token> tokens;
  DigitLayout layout;
  bool conditional = false;
  std::string op;
  double operand = 0;
  bool date = false;
  bool text = false;

  bool Holds(double v) const {
    if (op == "<") return v < operand;
    if (op == "<=") return v <= operand;
    if (op == ">") return v > operand;
    if (op == ">=") return v >= operand;
    if (op == "<>") return v != operand;
    return v == operand;
  }
};

namespace {

using Section = NumberFormat::Section;

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) return false;
  }
  return true;
}

void AddLiteral(Section& s, std::string_view text) {
  if (!s.tokens.empty() && s.tokens.back().piece == Piece::kLiteral) {
    s.tokens.back().text += text;
  } else {
    s.tokens.push_back({Piece::kLiteral, std::string(text)});
  }
}

// "[...]": a condition, an elapsed time part, a currency with its locale, or a colour and
// other marks, which show nothing.
void AddBracket(Section& s, std::string_view inner) {
  if (!inner.empty() && (inner[0] == '<' || inner[0] == '>' || inner[0] == '=')) {
    size_t n = 1;
    if (inner.size() > 1 && (inner[1] == '=' || (inner[0] == '<' && inner[1] == '>'))) n = 2;
    std::string number(inner.substr(n));
    char* end = nullptr;
    double operand = std::strtod(number.c_str(), &end);
    if (end != number.c_str()) {
      s.conditional = true;
      s.op = std::string(inner.substr(0, n));
      s.operand = operand;
    }
    return;
  }
  if (!inner.empty() && inner[0] == '$') {
    size_t dash = inner.find('-');
    AddLiteral(s, inner.substr(1, dash == std::string_view::npos ? std::string_view::npos : dash - 1));
    return;
  }
  std::string lower;
  for (char c : inner) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!lower.empty() && lower.find_first_not_of(lower[0]) == std::string::npos &&
      (lower[0] == 'h' || lower[0] == 'm' || lower[0] == 's')) {
    s.tokens.push_back({Piece::kDate, "[" + lower + "]"});
  }
}

DigitLayout LayoutOf(const std::vector<Token>& tokens) {
  DigitLayout d;
  const size_t n = tokens.size();
  d.point = d.exponent = n;
  for (size_t k = 0; k < n; ++k) {
    if (tokens[k].piece == Piece::kPoint && d.point == n && d.exponent == n) d.point = k;
    if (tokens[k].piece == Piece::kExponent && d.exponent == n) d.exponent = k;
  }
  d.int_end = std::min(d.point, d.exponent);
  size_t first_digit = n, last_int_digit = n;
  for (size_t k = 0; k < n; ++k) {
    if (tokens[k].piece == Piece::kPercent) ++d.percent;
    if (tokens[k].piece != Piece::kDigit) continue;
    if (first_digit == n) first_digit = k;
    if (k < d.int_end) {
      d.int_places.push_back(k);
      last_int_digit = k;
    } else if (k < d.exponent) {
      d.frac_places.push_back(k);
    } else {
      d.exp_places.push_back(k);
    }
  }
  for (size_t k = 0; k < n; ++k) {
    if (tokens[k].piece != Piece::kComma || first_digit == n || k < first_digit) continue;
    if (k < d.int_end && last_int_digit != n && k < last_int_digit) d.grouping = true;
    else ++d.scale;
  }
  return d;
}

Section ParseSection(std::string_view code) {
  Section s;
  size_t i = 0;
  while (i < code.size()) {
    char c = code[i];
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '"') {
      size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) end = code.size();
      AddLiteral(s, code.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '\\') {
      if (i + 1 < code.size()) AddLiteral(s, code.substr(i + 1, 1));
      i += 2;
    } else if (c == '_') {
      AddLiteral(s, " ");
      i += 2;
    } else if (c == '*') {
      i += 2;
    } else if (c == '[') {
      size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) end = code.size();
      AddBracket(s, code.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (StartsWithNoCase(code.substr(i), "general")) {
      s.tokens.push_back({Piece::kGeneral, {}});
      i += 7;
    } else if (StartsWithNoCase(code.substr(i), "am/pm")) {
      s.tokens.push_back({Piece::kAmPm, std::string(code.substr(i, 5))});
      i += 5;
    } else if (StartsWithNoCase(code.substr(i), "a/p")) {
      s.tokens.push_back({Piece::kAmPm, std::string(code.substr(i, 3))});
      i += 3;
    } else if (c == '0' || c == '#' || c == '?') {
      s.tokens.push_back({Piece::kDigit, {}, c});
      ++i;
    } else if (c == '.') {
      s.tokens.push_back({Piece::kPoint, "."});
      ++i;
    } else if (c == ',') {
      s.tokens.push_back({Piece::kComma, ","});
      ++i;
    } else if (c == '%') {
      s.tokens.push_back({Piece::kPercent, "%"});
      ++i;
    } else if (lower == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      s.tokens.push_back({Piece::kExponent, std::string(1, code[i + 1])});
      i += 2;
    } else if (c == '/') {
      s.tokens.push_back({Piece::kSlash, "/"});
      ++i;
    } else if (c == '@') {
      s.tokens.push_back({Piece::kText, {}});
      s.text = true;
      ++i;
    } else if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's') {
      size_t end = i;
      while (end < code.size() && std::tolower(static_cast<unsigned char>(code[end])) == lower) ++end;
      s.tokens.push_back({Piece::kDate, std::string(end - i, lower)});
      i = end;
    } else {
      // One character, or one whole UTF-8 sequence, as written.
      size_t end = i + 1;
      while (end < code.size() && (static_cast<unsigned char>(code[end]) & 0xC0) == 0x80) ++end;
      AddLiteral(s, code.substr(i, end - i));
      i = end;
    }
  }
  for (const Token& t : s.tokens) {
    if (t.piece == Piece::kDate || t.piece == Piece::kAmPm) s.date = true;
  }
  if (!s.date) {
    s.layout = LayoutOf(s.tokens);
    return s;
  }
  // In a date section: "." with zeros after seconds are fractions of a second, "/" and the
  // number marks are literals, and "m" next to hours or seconds is minutes.
  std::vector<Token> dated;
  for (size_t k = 0; k < s.tokens.size(); ++k) {
    Token t = s.tokens[k];
    if (t.piece == Piece::kPoint && k + 1 < s.tokens.size() && s.tokens[k + 1].digit == '0') {
      std::string fraction = ".";
      while (k + 1 < s.tokens.size() && s.tokens[k + 1].digit == '0') {
        fraction += '0';
        ++k;
      }
      dated.push_back({Piece::kDate, fraction});
      continue;
    }
    if (t.piece == Piece::kDigit) t = {Piece::kLiteral, std::string(1, t.digit)};
    if (t.piece == Piece::kPoint || t.piece == Piece::kComma || t.piece == Piece::kSlash || t.piece == Piece::kPercent ||
        t.piece == Piece::kExponent) {
      t = {Piece::kLiteral, t.piece == Piece::kExponent ? "E" + t.text : t.text};
    }
    dated.push_back(std::move(t));
  }
  auto date_before = [&](size_t k) -> const Token* {
    for (size_t j = k; j-- > 0;) {
      if (dated[j].piece == Piece::kDate) return &dated[j];
    }
    return nullptr;
  };
  auto date_after = [&](size_t k) -> const Token* {
    for (size_t j = k + 1; j < dated.size(); ++j) {
      if (dated[j].piece == Piece::kDate) return &dated[j];
    }
    return nullptr;
  };
  for (size_t k = 0; k < dated.size(); ++k) {
    Token& t = dated[k];
    if (t.piece != Piece::kDate || t.text[0] != 'm' || t.text.size() > 2) continue;
    const Token* before = date_before(k);
    const Token* after = date_after(k);
    if ((before && (before->text[0] == 'h' || before->text == "[h]")) || (after && after->text[0] == 's')) {
      t.text = std::string(t.text.size(), 'M');
    }
  }
  s.tokens = std::move(dated);
  return s;
}

std::vector<std::string_view> SplitSections(std::string_view code) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  bool quoted = false;
  int bracket = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      continue;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      ++bracket;
    } else if (c == ']') {
      bracket = std::max(0, bracket - 1);
    } else if (c == ';' && bracket == 0) {
      parts.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(code.substr(start));
  return parts;
}

// ---- dates ----

struct CivilDate {
  int64_t year;
  int month, day, weekday;  // weekday 0 is Sunday
};

CivilDate FromDays(int64_t days_since_epoch) {  // 1970-01-01 is day 0
  int64_t z = days_since_epoch + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  int weekday = static_cast<int>(((days_since_epoch % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return {year, month, day, weekday};
}

// The calendar day of a serial day number. In the 1900 system day 60 is the 29 February
// 1900 that the format counts and the calendar lacks, and day 0 is "January 0".
CivilDate DateOfSerial(int64_t serial_day, bool date1904) {
  if (date1904) return FromDays(serial_day - 24107);  // 1904-01-01 is day 0
  if (serial_day == 0) return {1900, 1, 0, 6};
  if (serial_day == 60) return {1900, 2, 29, 3};
  if (serial_day < 60) return FromDays(serial_day - 25568);  // 1900-01-01 is day 1
  return FromDays(serial_day - 25569);
}

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kDays = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

std::string Padded(int64_t value, size_t width) {
  std::string s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

std::string FormatDate(const Section& s, double value, bool date1904) {
  // The smallest unit shown decides the rounding: fractions of a second, else seconds.
  int fraction_digits = 0;
  bool twelve_hour = false;
  for (const Token& t : s.tokens) {
    if (t.piece == Piece::kDate && t.text[0] == '.') fraction_digits = std::max<int>(fraction_digits, t.text.size() - 1);
    if (t.piece == Piece::kAmPm) twelve_hour = true;
  }
  fraction_digits = std::min(fraction_digits, 3);
  const int64_t unit = fraction_digits == 0 ? 1000 : fraction_digits == 1 ? 100 : fraction_digits == 2 ? 10 : 1;
  int64_t total_ms = std::llround(value * 86400000.0 / unit) * unit;
  int64_t days = total_ms / 86400000;
  int64_t ms = total_ms % 86400000;
  int hour = static_cast<int>(ms / 3600000), minute = static_cast<int>(ms / 60000 % 60),
      second = static_cast<int>(ms / 1000 % 60), milli = static_cast<int>(ms % 1000);
  CivilDate date = DateOfSerial(days, date1904);
  std::string out;
  for (const Token& t : s.tokens) {
    if (t.piece == Piece::kLiteral) {
      out += t.text;
    } else if (t.piece == Piece::kAmPm) {
      bool pm = hour >= 12;
      if (t.text.size() == 3) {
        out += pm ? t.text[2] : t.text[0];
      } else {
        bool upper = std::isupper(static_cast<unsigned char>(t.text[0]));
        out += pm ? (upper ? "PM" : "pm") : (upper ? "AM" : "am");
      }
    } else if (t.piece == Piece::kDate) {
      const std::string& p = t.text;
      size_t n = p.size();
      switch (p[0]) {
        case 'y': out += n <= 2 ? Padded(date.year % 100, 2) : Padded(date.year, 4); break;
        case 'm':
          if (n <= 2) out += Padded(date.month, n);
          else if (n == 3) out += kMonths[date.month - 1].substr(0, 3);
          else if (n == 4) out += kMonths[date.month - 1];
          else out += kMonths[date.month - 1].substr(0, 1);
          break;
        case 'd':
          if (n <= 2) out += Padded(date.day, n);
          else if (n == 3) out += kDays[date.weekday].substr(0, 3);
          else out += kDays[date.weekday];
          break;
        case 'h': {
          int h = hour;
          if (twelve_hour) h = h % 12 == 0 ? 12 : h % 12;
          out += Padded(h, std::min<size_t>(n, 2));
          break;
        }
        case 'M': out += Padded(minute, std::min<size_t>(n, 2)); break;
        case 's': out += Padded(second, std::min<size_t>(n, 2)); break;
        case '.': out += "." + Padded(milli, 3).substr(0, std::min<size_t>(n - 1, 3)); break;
        case '[':
          if (p[1] == 'h') out += Padded(days * 24 + hour, n - 2);
          else if (p[1] == 'm') out += Padded((days * 24 + hour) * 60 + minute, n - 2);
          else out += Padded(((days * 24 + hour) * 60 + minute) * 60 + second, n - 2);
          break;
        default: break;
      }
    }
  }
  return out;
}

// ---- numbers ----

// Best fraction of `value` (0 <= value < 1) with a denominator up to `max_den`, from its
// continued fraction: a few steps whatever the bound.
std::pair<int64_t, int64_t> NearestFraction(double value, int64_t max_den) {
  int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double x = value;
  for (int step = 0; step < 64; ++step) {
    double a = std::floor(x);
    if (a > 1e15) break;
    int64_t ai = static_cast<int64_t>(a);
    int64_t q2 = ai * q1 + q0;
    if (q2 > max_den) break;
    int64_t p2 = ai * p1 + p0;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    if (x - a < 1e-12) break;
    x = 1 / (x - a);
  }
  if (q1 == 0) return {0, 1};
  // The best semiconvergent between the last two convergents.
  int64_t k = (max_den - q0) / q1;
  int64_t ps = p0 + k * p1, qs = q0 + k * q1;
  if (qs > 0 && std::fabs(value - static_cast<double>(ps) / qs) < std::fabs(value - static_cast<double>(p1) / q1)) {
    return {ps, qs};
  }
  return {p1, q1};
}

std::string PadDigits(const std::string& digits, const std::vector<char>& placeholders, bool left) {
  std::string out = digits;
  if (digits.size() >= placeholders.size()) return out;
  size_t missing = placeholders.size() - digits.size();
  std::string pad;
  for (size_t i = 0; i < missing; ++i) {
    char p = left ? placeholders[i] : placeholders[digits.size() + i];
    if (p == '0') pad += '0';
    else if (p == '?') pad += ' ';
  }
  return left ? pad + out : out + pad;
}

std::string FormatFraction(const Section& s, double v) {
  size_t slash = 0;
  while (slash < s.tokens.size() && s.tokens[slash].piece != Piece::kSlash) ++slash;
  size_t num_start = slash;
  while (num_start > 0 && s.tokens[num_start - 1].piece == Piece::kDigit) --num_start;
  std::vector<char> whole_places, num_places, den_places;
  for (size_t k = 0; k < num_start; ++k) {
    if (s.tokens[k].piece == Piece::kDigit) whole_places.push_back(s.tokens[k].digit);
  }
  for (size_t k = num_start; k < slash; ++k) num_places.push_back(s.tokens[k].digit);
  size_t k = slash + 1;
  int64_t fixed_den = 0;
  for (; k < s.tokens.size(); ++k) {
    const Token& t = s.tokens[k];
    if (t.piece == Piece::kDigit) {
      den_places.push_back(t.digit);
    } else if (t.piece == Piece::kLiteral && den_places.empty() && !t.text.empty() && std::isdigit(static_cast<unsigned char>(t.text[0]))) {
      size_t n = 0;
      while (n < t.text.size() && n < 9 && std::isdigit(static_cast<unsigned char>(t.text[n]))) ++n;
      fixed_den = std::stoll(t.text.substr(0, n));
      break;
    } else {
      break;
    }
  }
  double whole = whole_places.empty() ? 0 : std::floor(v);
  double rest = v - whole;
  int64_t num = 0, den = 1;
  if (fixed_den > 0) {
    num = std::llround(rest * fixed_den);
    den = fixed_den;
  } else {
    int64_t max_den = 1;
    for (size_t i = 0; i < std::max<size_t>(1, std::min<size_t>(den_places.size(), 4)); ++i) max_den *= 10;
    std::tie(num, den) = NearestFraction(rest, max_den - 1);
  }
  if (num == den && !whole_places.empty()) {
    whole += 1;
    num = 0;
  }
  std::string out;
  std::string whole_digits = whole == 0 ? (num == 0 ? "0" : "") : Printed("%.*f", 0, whole);
  if (!whole_places.empty() && num == 0) {
    for (size_t t = 0; t < num_start; ++t) {
      if (s.tokens[t].piece == Piece::kLiteral && t < num_start - 1) out += s.tokens[t].text;
    }
    return PadDigits(whole_digits, whole_places, true) + out;
  }
  bool whole_done = false;
  for (size_t t = 0; t < s.tokens.size(); ++t) {
    const Token& tok = s.tokens[t];
    if (t < num_start) {
      if (tok.piece == Piece::kDigit) {
        if (!whole_done) out += PadDigits(whole_digits, whole_places, true);
        whole_done = true;
      } else if (tok.piece == Piece::kLiteral) {
        out += tok.text;
      }
    } else if (t == num_start) {
      out += PadDigits(std::to_string(num), num_places, true);
    } else if (t == slash) {
      out += "/";
      out += fixed_den > 0 ? std::to_string(den) : PadDigits(std::to_string(den), den_places, false);
    } else if (t > slash && (tok.piece == Piece::kDigit || (fixed_den > 0 && t == k))) {
      continue;
    } else if (t > slash && tok.piece == Piece::kLiteral) {
      out += tok.text;
    }
  }
  return out;
}

std::string FormatDigits(const Section& s, double v) {
  const DigitLayout& d = s.layout;
  const size_t point = d.point, exponent = d.exponent, int_end = d.int_end;
  const std::vector<size_t>& int_places = d.int_places;
  const std::vector<size_t>& frac_places = d.frac_places;
  const std::vector<size_t>& exp_places = d.exp_places;
  const bool grouping = d.grouping;
  const int scale = d.scale, percent = d.percent;
  for (int i = 0; i < percent; ++i) v *= 100;
  for (int i = 0; i < scale; ++i) v /= 1000;
  if (!std::isfinite(v)) return GeneralNumber(v);

  const size_t frac_count = std::min<size_t>(frac_places.size(), 30);
  int64_t exp_value = 0;
  if (exponent < s.tokens.size()) {
    if (v != 0) {
      int64_t e = static_cast<int64_t>(std::floor(std::log10(v)));
      int64_t ints = std::max<int64_t>(1, int_places.size());
      bool engineering = ints > 1 && s.tokens[int_places.front()].digit == '#';
      exp_value = engineering ? (e >= 0 ? e / ints * ints : -((-e + ints - 1) / ints) * ints) : e - (ints - 1);
      v /= std::pow(10.0, static_cast<double>(exp_value));
      std::string check = Fixed(v, static_cast<int>(frac_count));
      if (std::stod(check) >= std::pow(10.0, static_cast<double>(ints))) {
        exp_value += engineering ? ints : 1;
        v /= engineering ? std::pow(10.0, static_cast<double>(ints)) : 10.0;
      }
    }
  }
  std::string printed = Fixed(v, static_cast<int>(frac_count));
  size_t dot = printed.find('.');
  std::string int_digits = printed.substr(0, dot);
  std::string frac_digits = dot == std::string::npos ? "" : printed.substr(dot + 1);
  if (int_digits == "0") int_digits.clear();

  std::vector<char> int_kinds;
  for (size_t k : int_places) int_kinds.push_back(s.tokens[k].digit);
  std::string int_text;
  if (grouping) {
    // Digits padded to the places from the first "0" or "?" on, then grouped by three.
    size_t minimum = 0;
    for (size_t i = 0; i < int_kinds.size(); ++i) {
      if (int_kinds[i] != '#') {
        minimum = int_kinds.size() - i;
        break;
      }
    }
    std::string digits = int_digits;
    if (digits.size() < minimum) digits.insert(0, minimum - digits.size(), '0');
    for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
    int_text = digits;
  }

  std::string out;
  size_t int_seen = 0, frac_seen = 0, exp_seen = 0;
  std::string exp_digits = std::to_string(exp_value < 0 ? -exp_value : exp_value);
  for (size_t k = 0; k < s.tokens.size(); ++k) {
    const Token& t = s.tokens[k];
    switch (t.piece) {
      case Piece::kLiteral: out += t.text; break;
      case Piece::kPercent: out += "%"; break;
      case Piece::kPoint: if (k == point) out += "."; break;
      case Piece::kComma: break;  // grouping is in int_text, scaling shows nothing
      case Piece::kExponent:
        out += "E";
        if (exp_value < 0) out += "-";
        else if (t.text == "+") out += "+";
        break;
      case Piece::kDigit:
        if (k < int_end) {
          size_t position = int_seen++;  // from the left
          if (grouping) {
            if (position == 0) out += int_text;
            break;
          }
          size_t from_right = int_places.size() - 1 - position;
          if (position == 0 && int_digits.size() > int_places.size()) {
            out += int_digits.substr(0, int_digits.size() - int_places.size());
          }
          if (from_right < int_digits.size()) {
            out += int_digits[int_digits.size() - 1 - from_right];
          } else if (t.digit == '0') {
            out += '0';
          } else if (t.digit == '?') {
            out += ' ';
          }
        } else if (k < exponent) {
          size_t position = frac_seen++;
          if (position >= frac_count) break;
          bool rest_zero = frac_digits.find_first_not_of('0', position) == std::string::npos;
          if (t.digit == '0' || !rest_zero) out += frac_digits[position];
          else if (t.digit == '?') out += ' ';
        } else {
          size_t position = exp_seen++;
          size_t from_right = exp_places.size() - 1 - position;
          if (position == 0 && exp_digits.size() > exp_places.size()) {
            out += exp_digits.substr(0, exp_digits.size() - exp_places.size());
          }
          if (from_right < exp_digits.size()) out += exp_digits[exp_digits.size() - 1 - from_right];
          else if (t.digit == '0') out += '0';
          else if (t.digit == '?') out += ' ';
        }
        break;
      case Piece::kGeneral: out += GeneralNumber(v); break;
      case Piece::kSlash: out += "/"; break;
      default: break;
    }
  }
  return out;
}

bool HasDigits(const Section& s) {
  return std::any_of(s.tokens.begin(), s.tokens.end(), [](const Token& t) { return t.piece == Piece::kDigit; });
}

bool HasFraction(const Section& s) {
  for (size_t k = 1; k < s.tokens.size(); ++k) {
    if (s.tokens[k].piece == Piece::kSlash && s.tokens[k - 1].piece == Piece::kDigit) return true;
  }
  return false;
}

std::string FormatSection(const Section& s, double v, bool date1904) {
  if (s.date) {
    if (v < 0 || v > 2958465.99999) return GeneralNumber(v);
    return FormatDate(s, v, date1904);
  }
  if (HasFraction(s)) return FormatFraction(s, v);
  if (HasDigits(s)) return FormatDigits(s, v);
  std::string out;
  for (const Token& t : s.tokens) {
    if (t.piece == Piece::kLiteral) out += t.text;
    else if (t.piece == Piece::kGeneral) out += GeneralNumber(v);
    else if (t.piece == Piece::kPercent) out += "%";
  }
  return out;
}

bool ShowsDigit(const std::string& text) {
  return text.find_first_of("123456789") != std::string::npos;
}

}  // namespace

NumberFormat NumberFormat::Parse(std::string_view code) {
  NumberFormat f;
  auto sections = std::make_shared<std::vector<Section>>();
  // Codes past the format's own length limit show as General.
  if (code.size() > 255) code = "General";
  for (std::string_view part : SplitSections(code)) {
    if (sections->size() == 4) break;
    sections->push_back(ParseSection(part));
  }
  f.general_ = sections->size() == 1 && sections->front().tokens.size() == 1 &&
               sections->front().tokens.front().piece == Piece::kGeneral;
  f.sections_ = std::move(sections);
  return f;
}

bool NumberFormat::IsDate() const { return !sections_->empty() && sections_->front().date; }

std::string NumberFormat::FormatNumber(double value, bool date1904) const {
  if (!std::isfinite(value)) return GeneralNumber(value);
  const std::vector<Section>& all = *sections_;
  size_t numeric = std::min<size_t>(all.size(), 3);
  if (all.size() == 4 && all[3].text) numeric = 3;
  if (all.size() <= 3 && numeric > 1 && all.back().text && !HasDigits(all.back()) && !all.back().date) numeric = all.size() - 1;
  if (numeric == 0 || (numeric == 1 && all[0].text && !HasDigits(all[0]))) return GeneralNumber(value);

  const Section* chosen = nullptr;
  bool signed_value = true;  // the sign is shown by a "-" before the text
  bool any_condition = false;
  for (size_t i = 0; i < numeric; ++i) any_condition |= all[i].conditional;
  if (any_condition) {
    for (size_t i = 0; i < numeric && !chosen; ++i) {
      if (!all[i].conditional || all[i].Holds(value)) {
        chosen = &all[i];
        signed_value = i == 0 || !all[i].conditional || all[i].op.find('<') == std::string::npos;
      }
    }
    if (!chosen) return GeneralNumber(value);
  } else if (numeric == 1 || value > 0 || (value == 0 && numeric == 2)) {
    chosen = &all[0];
  } else if (value < 0) {
    chosen = &all[1];
    signed_value = false;
  } else {
    chosen = &all[2];
  }
  if (chosen->date && value < 0) return GeneralNumber(value);
  std::string text = FormatSection(*chosen, std::fabs(value), date1904);
  if (value < 0 && signed_value && !chosen->date && ShowsDigit(text)) text.insert(0, "-");
  return text;
}

std::string NumberFormat::FormatText(std::string_view text) const {
  const std::vector<Section>& all = *sections_;
  const Section* section = nullptr;
  if (all.size() == 4) section = &all[3];
  else if (!all.empty() && all.back().text) section = &all.back();
  if (!section) return std::string(text);
  std::string out;
  for (const Token& t : section->tokens) {
    if (t.piece == Piece::kLiteral) out += t.text;
    else if (t.piece == Piece::kText) out += text;
  }
  return out;
}

}  // namespace xlsx

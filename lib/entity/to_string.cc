/*
 * Turns loose JSON values, doubles and byte lists into text. ToString picks the form by JSON kind
 * and hands doubles to PlainDecimal, which takes the shortest digits from to_chars and places the
 * decimal point itself.
 */
#include "lib/entity/to_string.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace entity {

std::string PlainDecimal(double v) {
  if (!std::isfinite(v)) return "";
  // Negative zero compares equal to 0, so it also gives "0" and never "-0".
  if (v == 0) return "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);  // [-]d[.ddd]e[+-]XX
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // 0.0015 is 1.5e-03: digits 15, point -2, so two zeros follow "0.". 1500 has point 4 and two
  // digits, so two zeros are appended. 12.5 has digits 125 and point 2, so the digits are split.
  const int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(-point, '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out += digits + std::string(point - digits.size(), '0');
  } else {
    out += digits.substr(0, point) + "." + digits.substr(point);
  }
  return out;
}

std::string ToString(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64:
      return std::to_string(v.get_int64());
    case boost::json::kind::uint64:
      return std::to_string(v.get_uint64());
    case boost::json::kind::bool_:
      return v.get_bool() ? "true" : "false";
    case boost::json::kind::string:
      return std::string(v.get_string());
    case boost::json::kind::double_:
      return PlainDecimal(v.get_double());
    default:
      return "";
  }
}

std::string MarshalCustomBytes(const std::optional<CustomBytes>& bytes) {
  // No list and an empty list stay distinct: null against [].
  if (!bytes) return "null";
  std::string out = "[";
  for (size_t i = 0; i < bytes->size(); ++i) {
    if (i) out.push_back(',');
    out += std::to_string((*bytes)[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace entity

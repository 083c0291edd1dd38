#include "lib/json/number.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace json {
namespace detail {

// The shortest round-trip digits of |v| and its decimal exponent: v = 0.d1d2d3... * 10^point.
struct Digits {
  char buf[32];
  int count = 0;
  int point = 0;  // position of the decimal point relative to the digits
  bool negative = false;
};

Digits ShortestDigits(double v) {
  Digits d;
  char text[40];
  // Scientific shortest form: "d.ddde+XX" (or "de+XX").
  auto res = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific);
  const char* p = text;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.buf[d.count++] = *p;
  }
  int exp = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exp);
  d.point = exp + 1;
  return d;
}

void AppendPlain(std::string& out, const Digits& d) {
  if (d.negative) out += '-';
  if (d.point <= 0) {
    out += "0.";
    out.append(-d.point, '0');
    out.append(d.buf, d.count);
  } else if (d.point >= d.count) {
    out.append(d.buf, d.count);
    out.append(d.point - d.count, '0');
  } else {
    out.append(d.buf, d.point);
    out += '.';
    out.append(d.buf + d.point, d.count - d.point);
  }
}

void AppendExponent(std::string& out, const Digits& d) {
  if (d.negative) out += '-';
  out += d.buf[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.buf + 1, d.count - 1);
  }
  int exp = d.point - 1;
  out += 'e';
  out += exp < 0 ? '-' : '+';
  char e[8];
  auto res = std::to_chars(e, e + sizeof e, exp < 0 ? -exp : exp);
  out.append(e, res.ptr);
}

}  // namespace detail

void AppendDouble(std::string& out, double v) {
  if (!std::isfinite(v)) {
    throw std::invalid_argument(std::isnan(v) ? "json: unsupported value: NaN"
                                              : (v > 0 ? "json: unsupported value: +Inf"
                                                       : "json: unsupported value: -Inf"));
  }
  if (v == 0) {
    out += std::signbit(v) ? "-0" : "0";
    return;
  }
  detail::Digits d = detail::ShortestDigits(v);
  int exp = d.point - 1;
  if (exp < -6 || exp >= 21) {
    detail::AppendExponent(out, d);
  } else {
    detail::AppendPlain(out, d);
  }
}

std::string FormatDouble(double v) {
  std::string out;
  AppendDouble(out, v);
  return out;
}

std::string FormatPlainDouble(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  std::string out;
  detail::AppendPlain(out, detail::ShortestDigits(v));
  return out;
}

}  // namespace json

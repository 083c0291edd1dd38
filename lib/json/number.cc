#include "lib/json/number.h"

#include <charconv>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace json {
namespace detail {

// The shortest round-trip digits of |v| and where the decimal point goes:
// |v| = 0.d1d2d3... * 10^point.
struct Digits {
  char buf[24];
  int count = 0;
  int point = 0;
  bool negative = false;
};

// Powers of ten that are exact doubles.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The digits of |v| when a decimal of at most 15 significant digits rounds to it, the
// common case of measured and entered values (78.25, 116.397128). Distinct decimals of 15
// digits or fewer are distinct doubles, so such a decimal is the only one that short and
// is the shortest form. Tried with 0, 1, 2, ... decimals: m = |v| * 10^s must be a whole
// number whose quotient m / 10^s (exact operands, one correctly rounded division) gives
// back |v|. False when no such decimal is found; the general conversion then decides.
bool ShortDecimalDigits(double v, Digits& d) {
  const double a = std::fabs(v);
  for (int s = 1; s < static_cast<int>(std::size(kPow10)); ++s) {
    const double m = a * kPow10[s];
    if (m >= 1e15) return false;
    if (m != std::trunc(m) || m / kPow10[s] != a) continue;
    uint64_t digits = static_cast<uint64_t>(m);
    int scale = s;
    while (digits % 10 == 0) {
      digits /= 10;
      --scale;
    }
    d.count = static_cast<int>(std::to_chars(d.buf, d.buf + sizeof d.buf, digits).ptr - d.buf);
    d.point = d.count - scale;
    d.negative = std::signbit(v);
    return true;
  }
  return false;
}

Digits ShortestDigits(double v) {
  Digits d;
  if (std::fabs(v) < 1e15 && ShortDecimalDigits(v, d)) return d;
  char text[40];
  // The shortest scientific form: "d.ddde+XX" or "de-XX".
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

char* Fill(char* p, char c, int n) {
  std::memset(p, c, n);
  return p + n;
}

char* Copy(char* p, const char* from, int n) {
  std::memcpy(p, from, n);
  return p + n;
}

// Plain notation; p needs room for the sign, every digit and every zero the point adds.
char* WritePlain(char* p, const Digits& d) {
  if (d.negative) *p++ = '-';
  if (d.point <= 0) {
    *p++ = '0';
    *p++ = '.';
    p = Fill(p, '0', -d.point);
    p = Copy(p, d.buf, d.count);
  } else if (d.point >= d.count) {
    p = Copy(p, d.buf, d.count);
    p = Fill(p, '0', d.point - d.count);
  } else {
    p = Copy(p, d.buf, d.point);
    *p++ = '.';
    p = Copy(p, d.buf + d.point, d.count - d.point);
  }
  return p;
}

// Exponent notation without padding of the exponent: 1e+21, 1.5e-7.
char* WriteExponent(char* p, const Digits& d) {
  if (d.negative) *p++ = '-';
  *p++ = d.buf[0];
  if (d.count > 1) {
    *p++ = '.';
    p = Copy(p, d.buf + 1, d.count - 1);
  }
  int exp = d.point - 1;
  *p++ = 'e';
  *p++ = exp < 0 ? '-' : '+';
  return std::to_chars(p, p + 4, exp < 0 ? -exp : exp).ptr;
}

}  // namespace detail

char* WriteDouble(char* p, double v) {
  if (!std::isfinite(v)) {
    throw std::invalid_argument(std::isnan(v) ? "json: unsupported value: NaN"
                                              : (v > 0 ? "json: unsupported value: +Inf"
                                                       : "json: unsupported value: -Inf"));
  }
  if (v == 0) {
    if (std::signbit(v)) *p++ = '-';
    *p++ = '0';
    return p;
  }
  // Whole numbers below 2^53 are exact, so their shortest form is their integer text.
  if (std::fabs(v) < 9007199254740992.0 && v == std::trunc(v)) {
    return std::to_chars(p, p + kMaxDoubleLength, static_cast<int64_t>(v)).ptr;
  }
  detail::Digits d = detail::ShortestDigits(v);
  int exp = d.point - 1;
  // Within -6 <= exp < 21 the plain form is at most 1 + 2 + 6 + 17 characters.
  return (exp < -6 || exp >= 21) ? detail::WriteExponent(p, d) : detail::WritePlain(p, d);
}

void AppendDouble(std::string& out, double v) {
  char buf[kMaxDoubleLength];
  out.append(buf, WriteDouble(buf, v));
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
  detail::Digits d = detail::ShortestDigits(v);
  // Room for the sign, "0.", the zeros the point adds and the digits.
  std::string out(4 + std::abs(d.point) + d.count, '\0');
  out.resize(detail::WritePlain(out.data(), d) - out.data());
  return out;
}

}  // namespace json
